"""The starter project of `ev40 new`, made from this build's SDK outside the repository, built
with the Debian toolchain and its scenarios run on this build's ev40: the template cannot rot.

    test_starter.py EV40
"""

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from starter_project import check_new_project, run

DATA = Path(__file__).resolve().parent / "data"
# How data/endings.c ends with code 3; each reaches the board's loader as main returning there.
ENDINGS = ["return", "exit", "interrupt"]

EV40 = None


class Starter(unittest.TestCase):
    def built_probe(self, scratch, source):
        """A new project in scratch whose main.c is data/SOURCE, built; its directory."""
        project = Path(scratch) / "probe"
        run(self, [EV40, "new", str(project)])
        shutil.copy(DATA / source, project / "src" / "main.c")
        run(self, ["make"], cwd=project)
        return project

    def test_a_new_project_builds_and_passes_its_scenarios(self):
        with tempfile.TemporaryDirectory() as scratch:
            check_new_project(self, EV40, str(Path(scratch) / "blinky"), "blinky")

    def test_the_c_library_reaches_the_console_the_heap_and_exit(self):
        with tempfile.TemporaryDirectory() as scratch:
            project = self.built_probe(scratch, "syscalls.c")
            out = run(self, [EV40, "test", "--image", "build/probe.elf", str(DATA / "syscalls.script")], cwd=project)
            self.assertIn("1 passed, 0 failed", out)

    def test_exit_ends_a_program_as_returning_from_main_does(self):
        with tempfile.TemporaryDirectory() as scratch:
            project = self.built_probe(scratch, "endings.c")
            for ending in ENDINGS:
                with self.subTest(ending=ending):
                    script = Path(scratch) / f"{ending}.script"
                    script.write_text(f'send "{ending}\\n"\nexpect-exit code 3\n')
                    done = subprocess.run([EV40, "run", "build/probe.elf", "--headless", "--script", str(script)],
                                          cwd=project, capture_output=True, text=True)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertRegex(done.stderr.splitlines()[-1],
                                     r"^ev40: main returned 3 at pc 0x00001008, mode SVC, ")


if __name__ == "__main__":
    EV40 = sys.argv.pop(1)
    unittest.main()
