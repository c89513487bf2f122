"""A project made by `ev40 new`, built and tested as its user would: shared by the SDK's tests."""

import json
import os
import subprocess
from pathlib import Path

import yaml

SCENARIOS = ["buttons", "console", "end", "pen", "timer"]


def run(test, command, cwd=None, env=None):
    """Runs command; a failure shows the command and everything it printed. A make of the
    caller's (make test of the repository) passes on nothing of its own to the command's."""
    env = dict(env or os.environ, MAKEFLAGS="")
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True)
    test.assertEqual(done.returncode, 0, f"{' '.join(map(str, command))} ended with {done.returncode}:\n"
                                         f"{done.stdout}\n{done.stderr}")
    return done.stdout


def check_new_project(test, ev40, directory, name, path=None, forget_sdk=False):
    """ev40 new DIR, then make test in it: every scenario of the template passes. With forget_sdk,
    the SDK is found as CI finds an installed package, without sdk.mk, from ev40 on PATH."""
    out = run(test, [ev40, "new", directory])
    test.assertIn(f"made {directory}, a program for the S3CEV40 named {name}", out)
    project = Path(directory)
    for text in ("CMakeLists.txt", "Makefile", "README.md", "tests/pen.script", ".vscode/launch.json"):
        test.assertNotIn("@NAME@", (project / text).read_text(), text)
    # The editor's and CI's files are what their readers parse.
    for config in ("launch.json", "tasks.json", "c_cpp_properties.json", "extensions.json"):
        json.loads((project / ".vscode" / config).read_text())
    for ci in (".github/workflows/firmware.yml", ".gitlab-ci.yml"):
        test.assertIn("make test", json.dumps(yaml.safe_load((project / ci).read_text())), ci)

    if forget_sdk:
        (project / "sdk.mk").unlink()
    env = dict(os.environ)
    if path:
        env["PATH"] = f"{path}:{env['PATH']}"
    run(test, ["make"], cwd=project, env=env)
    for built in (f"build/{name}.elf", f"build/{name}.bin", "build/s3c44b0x.svd"):
        test.assertTrue((project / built).is_file(), built)
    out = run(test, ["make", "test"], cwd=project, env=env)
    for scenario in SCENARIOS:
        test.assertIn(f"PASS tests/{scenario}.script ", out)
    test.assertIn(f"{len(SCENARIOS)} passed, 0 failed", out)
    test.assertIn('failures="0"', (project / "build" / "scenarios.xml").read_text())
