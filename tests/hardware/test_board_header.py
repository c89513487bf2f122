"""The board header generator, run as the build runs it, on the project's descriptions."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TOOL = ROOT / "tools" / "chip" / "generate_board_header.py"
CHIP = ROOT / "hardware" / "s3c44b0x.svd"
BOARD = ROOT / "hardware" / "s3cev40.toml"

# Each a board with one change, and what the generator must say about it.
REJECTED_BOARDS = [
    ("a picture named like a register",
     lambda text: text.replace('name = "MINIARBOL"', 'name = "UCON0"'),
     "generated name UCON0_ADDRESS used twice"),
    ("a window named like a block the host's header also names",
     lambda text: text.replace('name = "ROM"', 'name = "RTC"'),
     "generated name RTC_BASE is also a name in chip_addresses.h"),
    ("a picture name that is no C name",
     lambda text: text.replace('name = "MINIARBOL"', 'name = "MINI ARBOL"'),
     "pictures: 'MINI ARBOL' cannot be part of a C name"),
    ("a broken board",
     lambda text: text.replace("slots = 34", "slots = 33"),
     "handler_table: 33 slots"),
]


class BoardHeader(unittest.TestCase):
    def setUp(self):
        temporary = tempfile.TemporaryDirectory()
        self.addCleanup(temporary.cleanup)
        self.dir = Path(temporary.name)
        self.out = self.dir / "s3cev40_board.h"

    def generate(self, board=BOARD):
        return subprocess.run([sys.executable, str(TOOL), str(CHIP), str(board), str(self.out)],
                              capture_output=True, text=True)

    def test_the_board_as_the_firmware_and_the_rom_name_it(self):
        result = self.generate()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        header = self.out.read_text()
        code = {line.split("//")[0].strip() for line in header.splitlines()}
        for line in ["#define CLKIN 8000000", "#define ROM_START_ADDRESS 0x00000000", "#define ROM_END_ADDRESS 0x001fffff",
                     "#define SDRAM_END_ADDRESS 0x0c7fffff", "#define SEGS_ADDRESS 0x02140000",
                     "#define IMAGE_LOAD_ADDRESS 0x0c100000", "#define ARBOL_ADDRESS 0x0c210000",
                     "#define PICACHU_ROOM 0x00060000", "#define MINIARBOL_WIDTH 128",
                     "#define PICTURES(X) X(ARBOL) X(PICACHU) X(MINIARBOL) X(MINIPICACHU)",
                     "#define USRSTACK 0x0c7ff000", "#define FIQSTACK 0x0c7ff500",
                     "#define ISR_TABLE 0x0c7fff00", "#define ISR_SLOTS 34", "#define ISR_FIRST_SOURCE_SLOT 8",
                     "#define SLOT_RESET 0", "#define SLOT_FIQ 7", "#define SLOT_ADC 8", "#define SLOT_TIMER0 21",
                     "#define SLOT_TS 31", "#define SLOT_USB 33",
                     "#define BIT_ADC 0x00000001", "#define BIT_TIMER0 0x00002000", "#define BIT_PB 0x00200000",
                     "#define BIT_USB 0x02000000", "#define BIT_GLOBAL 0x04000000",
                     "#define PWM_BASE 0x01d50000", "#define TCNTB0_ADDRESS 0x01d5000c", "#define TCNTB0_OFFSET 0x0c"]:
            self.assertTrue(line in code, line)
        self.assertNotRegex(header, r"#define SLOT_\w* 5\n", "the reserved vector's slot has no name")

    def test_only_defines_the_assembler_reads(self):
        self.assertEqual(self.generate().returncode, 0)
        for line in self.out.read_text().splitlines():
            code = line.split("//")[0].strip()
            if not code or code.startswith(("#ifndef", "#endif")):
                continue
            self.assertRegex(code, r"^#define \w+(\(\w+\))?( .*)?$", line)
            self.assertNotRegex(code, r"\b0x[0-9a-f]+u\b|\b\d+u\b|\*\)", f"a suffix or a cast: {line}")

    def test_each_rejected_board_fails_with_its_reason_and_writes_nothing(self):
        for name, change, message in REJECTED_BOARDS:
            with self.subTest(name):
                board = self.dir / "s3cev40.toml"
                board.write_text(change(BOARD.read_text()))
                result = self.generate(board)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse(self.out.exists())


if __name__ == "__main__":
    unittest.main()
