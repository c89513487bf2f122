"""The chip and board descriptions' checker and header generator, run as the build runs them."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TOOLS = ROOT / "tools" / "chip"
CHIP = ROOT / "hardware" / "s3c44b0x.svd"
BOARD = ROOT / "hardware" / "s3cev40.toml"


def field(name, bits, extra=""):
    return f"<field><name>{name}</name><bitRange>{bits}</bitRange>{extra}</field>"


def register(name, offset=0, size=32, reset=0, fields=(field("VALUE", "[7:0]"),)):
    return (f"<register><name>{name}</name><addressOffset>{offset:#x}</addressOffset><size>{size}</size>"
            f"<resetValue>{reset:#x}</resetValue><fields>{''.join(fields)}</fields></register>")


def peripheral(name="BLOCK", base=0x01d00000, size=0x10, registers=(register("CTRL"),), interrupts=()):
    """interrupts: (name, number) pairs."""
    return (f"<peripheral><name>{name}</name><baseAddress>{base:#x}</baseAddress>"
            f"<addressBlock><offset>0</offset><size>{size:#x}</size><usage>registers</usage></addressBlock>"
            + "".join(f"<interrupt><name>{n}</name><value>{v}</value></interrupt>" for n, v in interrupts)
            + f"<registers>{''.join(registers)}</registers></peripheral>")


def device(*peripherals, vectors=None):
    """vectors: (interrupt, address) pairs for the vendor extension's irqVectors."""
    extension = "" if vectors is None else (
        "<vendorExtensions><irqVectors>"
        + "".join(f"<vector><interrupt>{n}</interrupt><address>{a:#x}</address></vector>" for n, a in vectors)
        + "</irqVectors></vendorExtensions>")
    return (f"<device><name>CHIP</name><size>32</size><access>read-write</access><resetValue>0</resetValue>"
            f"<peripherals>{''.join(peripherals or (peripheral(),))}</peripherals>{extension}</device>")


# An interrupt controller whose pending register names two sources, A (bit 0) and B (bit 1).
def controller(interrupts=(("A", 0), ("B", 1)), sources=("A", "B")):
    fields = [field(n, f"[{bit}:{bit}]") for bit, n in enumerate(sources)]
    return peripheral("INTC", base=0x01e00000, registers=[register("INTPND", fields=fields)], interrupts=interrupts)


# Each a small description with one fault, and what the checker must say about it.
BROKEN_CHIPS = [
    ("overlapping registers",
     device(peripheral(registers=[register("CTRL"), register("DATA", offset=1, size=8)])),
     "register BLOCK.DATA (0x01d00001-0x01d00001) overlaps BLOCK.CTRL (0x01d00000-0x01d00003)"),
    ("overlapping fields",
     device(peripheral(registers=[register("CTRL", fields=[field("LOW", "[3:0]"), field("MID", "[5:2]")])])),
     "BLOCK.CTRL.MID: bits [5:2] overlap field LOW [3:0]"),
    ("overlapping fields holding the reset value",
     device(peripheral(registers=[register("CTRL", reset=0x1, fields=[field("SE", "[0:0]"), field("CM", "[2:0]")])])),
     "BLOCK.CTRL.CM: bits [2:0] overlap field SE [0:0]"),
    ("field outside the register",
     device(peripheral(registers=[register("CTRL", size=8, fields=[field("WIDE", "[8:0]")])])),
     "BLOCK.CTRL.WIDE: bits [8:0] lie outside the 8-bit register"),
    ("field running backwards",
     device(peripheral(registers=[register("CTRL", fields=[field("BACK", "[0:3]")])])),
     "BLOCK.CTRL.BACK: bit range [0:3] runs backwards"),
    ("duplicate register in a peripheral",
     device(peripheral(registers=[register("CTRL"), register("CTRL", offset=4)])),
     "register name CTRL used twice"),
    ("duplicate register across peripherals",
     device(peripheral(), peripheral("OTHER", base=0x01d10000)),
     "register name CTRL used twice"),
    ("duplicate field",
     device(peripheral(registers=[register("CTRL", fields=[field("A", "[0:0]"), field("A", "[1:1]")])])),
     "BLOCK.CTRL: field name A used twice"),
    ("duplicate peripheral",
     device(peripheral(), peripheral(base=0x01d10000, registers=[register("DATA")])),
     "peripheral name BLOCK used twice"),
    ("reset value outside the fields",
     device(peripheral(registers=[register("CTRL", reset=0x100)])),
     "BLOCK.CTRL: reset value 0x100 sets bits 0x100 outside every field"),
    ("reset value wider than the register",
     device(peripheral(registers=[register("CTRL", size=8, reset=0x1ff)])),
     "BLOCK.CTRL: reset value 0x1ff is wider than 8 bits"),
    ("overlapping peripherals",
     device(peripheral(), peripheral("OTHER", base=0x01d00008, registers=[register("DATA")])),
     "peripheral OTHER (0x01d00008-0x01d00017) overlaps BLOCK (0x01d00000-0x01d0000f)"),
    ("register outside its block",
     device(peripheral(registers=[register("CTRL", offset=0x10)])),
     "BLOCK.CTRL: offset 0x10 lies outside the block of 0x10 bytes"),
    ("misaligned register",
     device(peripheral(registers=[register("CTRL", offset=2)])),
     "BLOCK.CTRL: offset 0x2 is not aligned to its 32 bits"),
    ("register size",
     device(peripheral(registers=[register("CTRL", size=24)])),
     "BLOCK.CTRL: size 24 is not 8, 16 or 32 bits"),
    ("enumerated value too wide",
     device(peripheral(registers=[register("CTRL", fields=[field("MODE", "[1:0]", (
         "<enumeratedValues><enumeratedValue><name>FOUR</name><value>4</value></enumeratedValue>"
         "</enumeratedValues>"))])])),
     "BLOCK.CTRL.MODE.FOUR: value 4 does not fit the 2-bit field"),
    ("unknown access",
     device(peripheral(registers=[register("CTRL", fields=[field("A", "[0:0]", "<access>sometimes</access>")])])),
     "BLOCK.CTRL.A: access 'sometimes' is none of"),
    ("field writable in a read-only register",
     device(peripheral(registers=[register("STAT", fields=[field("A", "[0:0]", "<access>read-write</access>")])
                                  .replace("<resetValue>", "<access>read-only</access><resetValue>")])),
     "BLOCK.STAT.A: access read-write in a read-only register"),
    ("register array",
     device(peripheral(registers=[register("CTRL").replace("<register>", "<register><dim>2</dim>")])),
     "BLOCK: derivedFrom and dim are not supported"),
    ("no address offset",
     device(peripheral(registers=["<register><name>CTRL</name></register>"])),
     "BLOCK.CTRL: no <addressOffset>"),
    ("not a number",
     device(peripheral(registers=[register("CTRL").replace("<size>32</size>", "<size>wide</size>")])),
     "BLOCK.CTRL <size>: 'wide' is not a number"),
    ("interrupt named twice",
     device(peripheral(interrupts=[("TICK", 1)]), peripheral("OTHER", base=0x01d10000, registers=[register("DATA")],
                                                              interrupts=[("TICK", 2)])),
     "interrupt name TICK used twice"),
    ("interrupt number used twice",
     device(peripheral(interrupts=[("TICK", 1), ("ALARM", 1)])),
     "interrupt number 1 used twice"),
    ("vector of no interrupt",
     device(peripheral(interrupts=[("TICK", 1)]), vectors=[("TICK", 0x20), ("ALARM", 0x24)]),
     "irqVectors: no interrupt ALARM in the chip"),
    ("vector not word-aligned",
     device(peripheral(interrupts=[("TICK", 1)]), vectors=[("TICK", 0x22)]),
     "irqVectors.TICK: address 0x22 is not word-aligned"),
    ("two interrupts at one vector",
     device(peripheral(interrupts=[("TICK", 1), ("ALARM", 2)]), vectors=[("TICK", 0x20), ("ALARM", 0x20)]),
     "irqVectors: address 0x20 given twice"),
    ("interrupt without a vector",
     device(peripheral(interrupts=[("TICK", 1), ("ALARM", 2)]), vectors=[("TICK", 0x20)]),
     "interrupt ALARM: no vector in irqVectors"),
    ("not XML", "<device><name>CHIP</name>", "no element found"),
]

# Each a board file with one fault; the chip is the project's own.
BROKEN_BOARDS = [
    ("overlapping memory windows",
     lambda text: text.replace("size = 0x00200000", "size = 0x01d00000"),
     "memory window IO (0x01c00000-0x01ffffff) overlaps ROM (0x00000000-0x01cfffff)"),
    ("unknown block behind the bridge",
     lambda text: text.replace('behind = ["UART0"', 'behind = ["UART9"'),
     "bridge: no peripheral UART9 in the chip"),
    ("unknown clock enable",
     lambda text: text.replace('UART0 = "CLKCON.UART0"', 'UART0 = "CLKCON.UART7"'),
     "clock_enables.UART0: no field CLKCON.UART7 in the chip"),
    ("unknown pin",
     lambda text: text.replace('"PDATB.PB9"', '"PDATB.PB19"'),
     "pins.LED1: no field PDATB.PB19 in the chip"),
    ("picture outside SDRAM",
     lambda text: text.replace("address = 0x0c288000", "address = 0x0c7fc000"),
     "pictures.MINIPICACHU: 0x0c7fc000 (0x8000 bytes) lies outside SDRAM"),
    ("latch inside a memory window",
     lambda text: text.replace("address = 0x02140000", "address = 0x01c00000"),
     "segs: 0x01c00000 lies inside memory window IO"),
    ("image outside SDRAM",
     lambda text: text.replace("address = 0x0c100000", "address = 0x0c900000"),
     "image: 0x0c900000 (0x4 bytes) lies outside SDRAM"),
    ("unknown register of interrupt sources",
     lambda text: text.replace('sources = "INTPND"', 'sources = "INTPEND"'),
     "interrupts.sources: no register INTPEND in the chip"),
    ("unknown global mask",
     lambda text: text.replace('global = "INTMSK.GLOBAL"', 'global = "INTMSK.ALL"'),
     "interrupts.global: no field INTMSK.ALL in the chip"),
    ("board name for no source",
     lambda text: text.replace('EINT3 = "ETHERNET"', 'EINT8 = "ETHERNET"'),
     "interrupts.board_names.EINT8: no field INTPND.EINT8 in the chip"),
    ("board name of another source",
     lambda text: text.replace('EINT3 = "ETHERNET"', 'EINT3 = "ADC"'),
     "interrupts.board_names: source name ADC used twice"),
    ("handler table a slot short",
     lambda text: text.replace("slots = 34", "slots = 33"),
     "handler_table: 33 slots, but 8 for exceptions and 26 for the sources of INTPND make 34"),
    ("exceptions not reaching the first source slot",
     lambda text: text.replace('"IRQ", "FIQ"]', '"IRQ"]'),
     "handler_table: 7 exceptions named, but the sources start at slot 8"),
    ("EEPROM on no block of the chip",
     lambda text: text.replace('bus = "IIC"', 'bus = "I2C"'),
     "eeprom.bus: no peripheral I2C in the chip"),
    ("EEPROM of no 24C-series size",
     lambda text: text.replace("size = 1024", "size = 1000"),
     "eeprom.size: 1000 bytes is none of 128, 256, 512, 1024, 2048 (a 24C01 to a 24C16)"),
    ("EEPROM page of no 24C-series part",
     lambda text: text.replace("page = 16", "page = 32"),
     "eeprom.page: 32 bytes is none of 8, 16"),
    ("EEPROM address over its block bits",
     lambda text: text.replace("address = 0xa0", "address = 0xa2"),
     "eeprom.address: 0xa2 is not an address byte with its read bit and its block bits (0x6) clear"),
    ("EEPROM without a write cycle",
     lambda text: text.replace("write_cycle_us = 5000", "write_cycle_us = 0"),
     "eeprom.write_cycle_us: expected a number above 0"),
    ("codec on no block of the chip",
     lambda text: text.replace('bus = "IIS"', 'bus = "I2S"'),
     "audio.bus: no peripheral I2S in the chip"),
    ("not TOML", lambda text: text + "\n[broken\n", "s3cev40.toml:"),
]


def run_tool(script, *args):
    return subprocess.run([sys.executable, str(TOOLS / script), *map(str, args)], capture_output=True, text=True)


class ChipChecker(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, text):
        path = Path(self.dir.name) / name
        path.write_text(text)
        return path

    def test_project_descriptions_pass(self):
        result = run_tool("check_chip.py", CHIP, BOARD)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def assertRejectedFor(self, result, message):
        """Exit status 1 and one line, the fault's: one fault is never reported as two."""
        self.assertEqual(result.returncode, 1)
        self.assertIn(message, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)

    def test_each_broken_chip_is_rejected_with_its_fault(self):
        for name, text, message in BROKEN_CHIPS:
            with self.subTest(name):
                self.assertRejectedFor(run_tool("check_chip.py", self.write("chip.svd", text)), message)

    def test_an_interrupt_source_wider_than_a_bit_is_rejected(self):
        text = CHIP.read_text()
        at = text.index("[25:25]", text.index("<name>INTPND</name>"))
        chip = self.write("chip.svd", text[:at] + "[26:25]" + text[at + len("[25:25]"):])
        self.assertRejectedFor(run_tool("check_chip.py", chip, BOARD),
                               "interrupts.sources: INTPND.EINT0 is 2 bits wide; a source is one bit")

    def test_each_broken_board_is_rejected_with_its_fault(self):
        for name, change, message in BROKEN_BOARDS:
            with self.subTest(name):
                board = self.write("s3cev40.toml", change(BOARD.read_text()))
                self.assertRejectedFor(run_tool("check_chip.py", CHIP, board), message)


class HeaderGenerator(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.out = Path(self.dir.name) / "s3c44b0x.h"

    def generate(self, text, kind="firmware"):
        chip = Path(self.dir.name) / "chip.svd"
        chip.write_text(text)
        return run_tool("generate_chip_headers.py", kind, chip, self.out)

    def test_registers_on_their_width_and_fields_as_mask_shift_and_values(self):
        mode = field("MODE", "[5:4]", "<enumeratedValues><enumeratedValue><name>FAST</name><value>#1x</value>"
                                      "</enumeratedValue></enumeratedValues>")
        result = self.generate(device(peripheral(registers=[
            register("CTRL", fields=[field("EN", "[0:0]"), mode]),
            register("TXH", offset=8, size=8), register("HALF", offset=12, size=16)])))
        self.assertEqual(result.returncode, 0, result.stderr)
        header = self.out.read_text()
        for line in ["#define CTRL MMIO32(0x01d00000)", "#define CTRL_EN_MASK 0x00000001u", "#define CTRL_EN_SHIFT 0",
                     "#define CTRL_MODE_MASK 0x00000030u", "#define CTRL_MODE_SHIFT 4", "#define CTRL_MODE_FAST 0x2u",
                     "#define TXH MMIO8(0x01d00008)", "#define TXH_VALUE_MASK 0xffu",
                     "#define HALF MMIO16(0x01d0000c)", "#define HALF_VALUE_MASK 0x00ffu"]:
            self.assertIn(line, header)

    def test_emulator_tables_carry_offsets_widths_access_resets_and_fields(self):
        pending = ("<register><name>PND</name><addressOffset>0x4</addressOffset><size>32</size>"
                   "<access>read-write</access><resetValue>0x0</resetValue>"
                   "<modifiedWriteValues>oneToClear</modifiedWriteValues>"
                   f"<fields>{field('LINES', '[3:0]')}</fields></register>")
        result = self.generate(device(peripheral(registers=[
            register("CTRL", reset=0x81, fields=[field("EN", "[0:0]"), field("FLAG", "[7:7]", "<access>read-only</access>")]),
            pending, register("TXH", offset=8, size=8, fields=())])), kind="emulator")
        self.assertEqual(result.returncode, 0, result.stderr)
        header = self.out.read_text()
        for line in ['    {"EN", 0, 1, Access::ReadWrite},', '    {"FLAG", 7, 1, Access::ReadOnly},',
                     '    {"CTRL", 0x00, 32, Access::ReadWrite, 0x00000081, CTRL_fields, 2, false},',
                     '    {"PND", 0x04, 32, Access::ReadWrite, 0x00000000, PND_fields, 1, true},',
                     '    {"TXH", 0x08, 8, Access::ReadWrite, 0x00000000, nullptr, 0, false},',
                     'inline constexpr Block BLOCK = {"BLOCK", 0x01d00000, 0x10, BLOCK_registers, 3};']:
            self.assertIn(line, header)

    def test_emulator_names_give_offsets_rows_fields_and_values(self):
        mode = field("MODE", "[5:4]", "<enumeratedValues><enumeratedValue><name>FAST</name><value>2</value>"
                                      "</enumeratedValue><enumeratedValue><name>SOME</name><value>#1x</value>"
                                      "</enumeratedValue></enumeratedValues>")
        result = self.generate(device(peripheral(registers=[
            register("CTRL", fields=[field("EN", "[0:0]"), mode]), register("DATA", offset=8)])), kind="emulator")
        self.assertEqual(result.returncode, 0, result.stderr)
        header = self.out.read_text()
        for line in ["namespace BLOCK {", "inline constexpr RegisterName CTRL{0x00, 0};",
                     "inline constexpr FieldName CTRL_EN{CTRL, 0, 1};", "inline constexpr FieldName CTRL_MODE{CTRL, 4, 2};",
                     "inline constexpr uint32_t CTRL_MODE_FAST = 0x2;", "inline constexpr RegisterName DATA{0x08, 1};",
                     "inline constexpr FieldName DATA_VALUE{DATA, 0, 8};"]:
            self.assertIn(line, header)
        self.assertNotIn("CTRL_MODE_SOME", header, "a value with don't-care bits is not one number")

    def test_numbered_blocks_of_one_layout_share_their_names(self):
        def uart(n, base):
            return peripheral(f"UART{n}", base=base, registers=[register(f"ULCON{n}"), register(f"UTXH{n}", offset=4)])
        result = self.generate(device(uart(0, 0x01d00000), uart(1, 0x01d04000),
                                      peripheral("TIMER0", base=0x01d10000, registers=[register("TCON0")]),
                                      peripheral("TIMER1", base=0x01d14000, registers=[register("TCON1", offset=4)])),
                               kind="emulator")
        self.assertEqual(result.returncode, 0, result.stderr)
        header = self.out.read_text()
        for line in ["namespace UART {", "inline constexpr RegisterName ULCON{0x00, 0};",
                     "inline constexpr RegisterName UTXH{0x04, 1};", "namespace TIMER0 {", "namespace TIMER1 {",
                     "inline constexpr RegisterName TCON1{0x04, 0};"]:
            self.assertIn(line, header)
        self.assertNotIn("namespace UART0 {", header)
        self.assertNotIn("namespace TIMER {", header, "blocks of two layouts keep their own names")

    def test_interrupt_sources_come_from_the_pending_register_with_their_vectors(self):
        result = self.generate(device(controller(), vectors=[("B", 0x20), ("A", 0xc0)]), kind="emulator")
        self.assertEqual(result.returncode, 0, result.stderr)
        header = self.out.read_text()
        for line in ["enum class Interrupt : uint8_t {", "    A = 0,", "    B = 1,",
                     "inline constexpr unsigned kInterruptSources = 2;",
                     "inline constexpr uint32_t kAllInterrupts = 0x00000003;", '    {"A", 0xc0},', '    {"B", 0x20},']:
            self.assertIn(line, header)

    def test_a_source_without_its_interrupt_or_vector_is_rejected(self):
        cases = [(device(controller(interrupts=[("A", 0)]), vectors=[("A", 0x20)]),
                  "INTPND.B: no <interrupt> of that name at bit 1"),
                 (device(controller(interrupts=[("A", 0), ("B", 2)]), vectors=[("A", 0x20), ("B", 0x24)]),
                  "INTPND.B: no <interrupt> of that name at bit 1"),
                 (device(controller()), "INTPND.A: no vector in irqVectors")]
        for text, message in cases:
            with self.subTest(message):
                result = self.generate(text, kind="emulator")
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse(self.out.exists())

    def test_a_broken_description_fails_and_writes_nothing(self):
        result = self.generate(BROKEN_CHIPS[0][1])
        self.assertEqual(result.returncode, 1)
        self.assertIn("overlaps", result.stderr)
        self.assertFalse(self.out.exists())

    def test_emulator_names_that_collide_are_rejected(self):
        result = self.generate(device(peripheral(registers=[
            register("CTRL", fields=[field("EN", "[0:0]")]), register("CTRL_EN", offset=4)])), kind="emulator")
        self.assertEqual(result.returncode, 1)
        self.assertIn("generated name BLOCK::CTRL_EN used twice", result.stderr)

    def test_generated_names_that_collide_are_rejected(self):
        clash = field("A", "[1:0]", "<enumeratedValues><enumeratedValue><name>SHIFT</name><value>1</value>"
                                    "</enumeratedValue></enumeratedValues>")
        result = self.generate(device(peripheral(registers=[register("CTRL", fields=[clash])])))
        self.assertEqual(result.returncode, 1)
        self.assertIn("generated name CTRL_A_SHIFT used twice", result.stderr)


if __name__ == "__main__":
    unittest.main()
