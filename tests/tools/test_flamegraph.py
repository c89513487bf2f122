"""tools/flamegraph.py on small folded files: box widths from the cycles, callers below their
callees, and a clear error for a line that is not a stack."""

import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOL = Path(__file__).resolve().parents[2] / "tools" / "flamegraph.py"


def draw(folded, *options):
    with tempfile.TemporaryDirectory() as scratch:
        source = Path(scratch) / "run.folded"
        source.write_text(folded)
        target = Path(scratch) / "run.svg"
        done = subprocess.run([sys.executable, TOOL, source, target, *options], capture_output=True, text=True)
        return done, target.read_text() if target.exists() else ""


def boxes(svg):
    """{name: (x, y, width)} of every box, by its title."""
    found = {}
    for title, x, y, width in re.findall(
            r'<title>(\S+) \([^<]*</title><rect x="([\d.]+)" y="(\d+)" width="([\d.]+)"', svg):
        found[title] = (float(x), int(y), float(width))
    return found


class FlameGraph(unittest.TestCase):
    def test_widths_follow_the_cycles_and_callers_sit_below(self):
        done, svg = draw("main;draw 300\nmain;wait 100\nmain 100\nirq 500\n", "--width", "1020")
        self.assertEqual(done.returncode, 0, done.stderr)
        b = boxes(svg)
        self.assertAlmostEqual(b["all"][2], 1000.0)  # 1020 less two margins of 10
        self.assertAlmostEqual(b["main"][2], 500.0)
        self.assertAlmostEqual(b["draw"][2], 300.0)
        self.assertAlmostEqual(b["wait"][2], 100.0)
        self.assertLess(b["draw"][1], b["main"][1], "a callee above its caller")
        self.assertEqual(b["irq"][1], b["main"][1], "roots on one level")
        self.assertIn("draw (300 cycles, 30.00 %)", svg)

    def test_boxes_under_a_pixel_are_left_out(self):
        done, svg = draw("main 100000\nmain;tiny 1\n")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("tiny", svg)

    def test_a_line_that_is_not_a_stack_is_named(self):
        done, svg = draw("main 10\nmain;draw lots\n")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("run.folded:2: expected \"a;b;c COUNT\", found 'main;draw lots'", done.stderr)
        self.assertEqual(svg, "")


if __name__ == "__main__":
    unittest.main()
