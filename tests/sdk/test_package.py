"""The Debian package of `make package`, made from this build, read as dpkg reads it, unpacked,
and used in place of the build: its ev40 runs, makes a project from its template, and that
project builds against the unpacked SDK and passes its scenarios on the unpacked ev40.

    test_package.py BUILD_DIR
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from starter_project import check_new_project, run

BUILD = None
# What a firmware project's CI needs from the package.
CONTENTS = [
    "./usr/bin/ev40",
    "./usr/include/ev40/board.h",
    "./usr/include/ev40/lcd.h",
    "./usr/include/ev40/s3c44b0x.h",
    "./usr/include/ev40/s3cev40_board.h",
    "./usr/lib/ev40/libev40_bsp.a",
    "./usr/lib/cmake/ev40/ev40Config.cmake",
    "./usr/lib/cmake/ev40/ev40ConfigVersion.cmake",
    "./usr/lib/cmake/ev40/ev40-toolchain.cmake",
    "./usr/share/ev40/board/ev40.ld",
    "./usr/share/ev40/board/start.S",
    "./usr/share/ev40/board/board_init.c",
    "./usr/share/ev40/s3c44b0x.svd",
    "./usr/share/ev40/assets/ARBOL.bmp",
    "./usr/share/ev40/template/Makefile",
    "./usr/share/ev40/template/.vscode/launch.json",
    "./usr/share/ev40/template/.gitlab-ci.yml",
]


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.dir = Path(cls.scratch.name)
        made = subprocess.run(["cpack", "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"),
                               "-B", str(cls.dir / "package")], capture_output=True, text=True)
        if made.returncode != 0:
            raise RuntimeError(f"cpack ended with {made.returncode}:\n{made.stdout}\n{made.stderr}")
        (cls.deb,) = (cls.dir / "package").glob("ev40_*.deb")
        cls.root = cls.dir / "root"
        subprocess.run(["dpkg-deb", "-x", str(cls.deb), str(cls.root)], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_control_names_the_package_and_what_it_needs(self):
        info = run(self, ["dpkg-deb", "--info", str(self.deb)])
        self.assertIn("Package: ev40\n", info)
        self.assertRegex(info, r"Version: \d+\.\d+\.\d+\n")
        depends = next(line for line in info.splitlines() if line.startswith(" Depends:"))
        for needed in ("gcc-arm-none-eabi", "libnewlib-arm-none-eabi", "cmake", "make", "libunicorn2"):
            self.assertIn(needed, depends)

    def test_contents_lie_under_usr_and_hold_the_sdk(self):
        paths = [line.split()[-1] for line in run(self, ["dpkg-deb", "--contents", str(self.deb)]).splitlines()]
        for path in CONTENTS:
            self.assertIn(path, paths)
        self.assertEqual([p for p in paths if not p.startswith("./usr/")], [])

    def test_the_unpacked_ev40_runs(self):
        self.assertIn("ev40 new", run(self, [str(self.root / "usr/bin/ev40"), "--help"]))

    def test_a_project_from_the_unpacked_template_passes_its_scenarios(self):
        check_new_project(self, str(self.root / "usr/bin/ev40"), str(self.dir / "blinky"), "blinky")

    def test_without_sdk_mk_the_package_is_found_from_ev40_on_the_path(self):
        check_new_project(self, str(self.root / "usr/bin/ev40"), str(self.dir / "lamp"), "lamp",
                          path=str(self.root / "usr/bin"), forget_sdk=True)


if __name__ == "__main__":
    BUILD = Path(sys.argv.pop(1))
    unittest.main()
