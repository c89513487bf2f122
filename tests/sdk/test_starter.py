"""The starter project of `ev40 new`, made from this build's SDK outside the repository, built
with the Debian toolchain and its scenarios run on this build's ev40: the template cannot rot.

    test_starter.py EV40
"""

import sys
import tempfile
import unittest
from pathlib import Path

from starter_project import check_new_project

EV40 = None


class Starter(unittest.TestCase):
    def test_a_new_project_builds_and_passes_its_scenarios(self):
        with tempfile.TemporaryDirectory() as scratch:
            check_new_project(self, EV40, str(Path(scratch) / "blinky"), "blinky")


if __name__ == "__main__":
    EV40 = sys.argv.pop(1)
    unittest.main()
