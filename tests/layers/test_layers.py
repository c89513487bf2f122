"""The build's check of the emulator's layers, run on the real tree and on small trees with one include each."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CHECK = ROOT / "cmake" / "check_layers.cmake"
CMAKE = sys.argv.pop(1) if len(sys.argv) > 1 else "cmake"

# (the including file, the header it includes): each crosses a layer the wrong way.
WRONG = [
    ("core/bus.cpp", "devices/device.h"),
    ("core/cpu.cpp", "board/board.h"),
    ("core/fast_forward/fast_forward.cpp", "devices/device.h"),
    ("devices/lcd_controller.cpp", "board/board.h"),
    ("board/board.cpp", "debug/gdb_target.h"),
    ("debug/monitor_commands.cpp", "front/run/board_io.h"),
    ("board/board.h", "front/media/panel_picture.h"),
    ("board/board.cpp", "observe/io_trace.h"),
    ("board/loader.cpp", "history/state_file.h"),
    ("observe/profiler.cpp", "history/timeline.h"),
    ("history/timeline.cpp", "observe/io_trace.h"),
    ("observe/io_trace.cpp", "debug/gdb_server.h"),
    ("history/state_file.cpp", "front/run/session.h"),
    ("core/fast_forward/pass_replay.cpp", "devices/device.h"),
    ("front/run/session.cpp", "harness/firmware_test.h"),
    ("semihosting/semihosting.cpp", "observe/profiler.h"),
    ("board/board.cpp", "semihosting/board_semihosting.h"),
]

# The directions the layers may use.
ALLOWED = [
    ("devices/device.h", "core/bus_target.h"),
    ("core/fast_forward/fast_forward.h", "core/bus_target.h"),
    ("board/board.cpp", "rom/rom_layout.h"),
    ("debug/gdb_target.h", "board/board.h"),
    ("front/run/run_command.cpp", "debug/gdb_server.h"),
    ("harness/firmware_test.h", "board/board.h"),
    ("observe/io_trace.cpp", "board/board.h"),
    ("history/timeline.h", "board/board.h"),
    ("debug/reverse_execution.h", "history/timeline.h"),
    ("debug/monitor_commands.cpp", "observe/register_view.h"),
    ("front/run/rewind.h", "history/timeline.h"),
    ("front/window/panel_window.cpp", "front/media/png_file.h"),
    ("semihosting/board_semihosting.h", "board/board.h"),
    ("front/run/run_command.cpp", "semihosting/board_semihosting.h"),
]


def check(root):
    return subprocess.run([CMAKE, f"-DROOT={root}", "-P", str(CHECK)], capture_output=True, text=True)


def check_one(including, included):
    with tempfile.TemporaryDirectory() as tree:
        path = Path(tree) / including
        path.parent.mkdir(parents=True)
        path.write_text(f'#include <cstdint>\n#include "{included}"\n')
        return check(tree)


class Layers(unittest.TestCase):
    def test_the_emulator_keeps_its_layers(self):
        result = check(ROOT / "emulator")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_wrong_include_fails_naming_the_file(self):
        for including, included in WRONG:
            with self.subTest(f"{including} includes {included}"):
                result = check_one(including, included)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(f'{including}: #include "{included}"', result.stderr)

    def test_the_allowed_directions_pass(self):
        for including, included in ALLOWED:
            with self.subTest(f"{including} includes {included}"):
                result = check_one(including, included)
                self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
