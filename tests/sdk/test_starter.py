"""The starter project of `ev40 new`, made from this build's SDK outside the repository, built
with the Debian toolchain and its scenarios run on this build's ev40: the template cannot rot.

    test_starter.py EV40
"""

import shutil
import sys
import tempfile
import unittest
from pathlib import Path

from starter_project import check_new_project, run

DATA = Path(__file__).resolve().parent / "data"

EV40 = None


class Starter(unittest.TestCase):
    def test_a_new_project_builds_and_passes_its_scenarios(self):
        with tempfile.TemporaryDirectory() as scratch:
            check_new_project(self, EV40, str(Path(scratch) / "blinky"), "blinky")

    def test_the_c_library_reaches_the_console_the_heap_and_exit(self):
        with tempfile.TemporaryDirectory() as scratch:
            project = Path(scratch) / "probe"
            run(self, [EV40, "new", str(project)])
            shutil.copy(DATA / "syscalls.c", project / "src" / "main.c")
            run(self, ["make"], cwd=project)
            out = run(self, [EV40, "test", "--image", "build/probe.elf", str(DATA / "syscalls.script")], cwd=project)
            self.assertIn("1 passed, 0 failed", out)


if __name__ == "__main__":
    EV40 = sys.argv.pop(1)
    unittest.main()
