#!/usr/bin/env python3
"""Generates the register headers from the chip and board descriptions, once they pass the checker.

    generate_chip_headers.py firmware CHIP.svd OUT.h
        the firmware's s3c44b0x.h: every register as a volatile access of its width, and for
        each field NAME_FIELD_MASK (in place) and NAME_FIELD_SHIFT, and NAME_FIELD_VALUE for the
        values the chip names (not shifted);
    generate_chip_headers.py tests CHIP.svd BOARD.toml OUT.h
        the host tests' addresses: chip_addresses::NAME for every register, board_addresses::
        for the board's memory windows, latch and its segments' bits, pictures, handler table
        and stacks;
    generate_chip_headers.py emulator CHIP.svd OUT.h
        the emulator's register tables: chip_registers::NAME for every block, its registers with
        offset, width, access and reset value, and their fields with shift, width and access;
        and the same as names the compiler checks: chip::BLOCK::REGISTER (offset and row in the
        block's table), chip::BLOCK::REGISTER_FIELD (shift and width) and
        chip::BLOCK::REGISTER_FIELD_VALUE for the values the chip names. Numbered blocks of one
        layout (UART0, UART1) share one set of names without the number (chip::UART::ULCON).
        The interrupt sources are chip::Interrupt, one per field of INTPND at its bit, each with
        the vector the description's irqVectors give it.
"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from check_chip import _duplicates, check  # noqa: E402
from chip_model import DescriptionError, load_board, load_svd  # noqa: E402

MMIO = {8: "MMIO8", 16: "MMIO16", 32: "MMIO32"}


def _banner(sources):
    names = ", ".join(Path(s).name for s in sources)
    return f"// Generated from {names} by tools/chip/{Path(__file__).name}: do not edit.\n"


def _hex(value, digits=8):
    return f"0x{value:0{digits}x}"


def _enum_number(text):
    """An enumerated value as a number; don't-care bits ("#01x") count as 0."""
    text = text.lower()
    if text.startswith("#") or text.startswith("0b"):
        return int(text.lstrip("#").removeprefix("0b").replace("x", "0"), 2)
    return int(text, 0)


def _register_lines(peripheral, register):
    address = peripheral.base + register.offset
    lines = [f"#define {register.name} {MMIO[register.size]}({_hex(address)})  // {register.description}"]
    for f in register.fields:
        prefix = f"{register.name}_{f.name}"
        lines.append(f"#define {prefix}_MASK {_hex(f.mask, register.size // 4)}u")
        lines.append(f"#define {prefix}_SHIFT {f.lsb}")
        lines += [f"#define {prefix}_{e.name} {_hex(_enum_number(e.value), 1)}u" for e in f.enums if e.value]
    return lines


def firmware_header(device, sources):
    lines = [_banner(sources).rstrip("\n"),
             f"// Memory-mapped registers of the {device.name} (little-endian), one name per address; each",
             "// compiles to a plain volatile access of the register's width. NAME_FIELD_MASK is the field",
             "// in place, NAME_FIELD_SHIFT its lowest bit, NAME_FIELD_VALUE a value the chip names.",
             "#ifndef S3C44B0X_H", "#define S3C44B0X_H", "",
             "#define MMIO8(addr) (*(volatile unsigned char *)(addr))",
             "#define MMIO16(addr) (*(volatile unsigned short *)(addr))",
             "#define MMIO32(addr) (*(volatile unsigned int *)(addr))"]
    for p in device.peripherals:
        lines += ["", f"// {p.name}: {p.description}"]
        for r in p.registers:
            lines += _register_lines(p, r)
    lines += ["", "#endif"]
    return lines


def _constant(name, value):
    return f"inline constexpr uint32_t {name} = {_hex(value)};"


def _clocks(device, board):
    """For each block with a clock enable or behind the bridge, the CLKCON bits its registers need."""
    bridge = board["bridge"]
    clocks = {block: device.field(ref).mask for block, ref in board["clock_enables"].items()}
    for block in bridge["behind"]:
        clocks[block] = clocks.get(block, 0) | device.field(bridge["clock"]).mask
    return clocks


def tests_header(device, board, sources):
    lines = [_banner(sources).rstrip("\n"),
             "// Addresses of the chip's registers and of the board's fixed places, for host code.",
             "#pragma once", "", "#include <cstdint>", "", "namespace chip_addresses {"]
    for p in device.peripherals:
        lines.append(f"// {p.name}")
        lines += [_constant(r.name, p.base + r.offset) for r in p.registers]
    lines += ["}  // namespace chip_addresses", "", "namespace board_addresses {"]
    for m in board["memory"]:
        lines += [_constant(f"{m['name']}_BASE", m["base"]), _constant(f"{m['name']}_SIZE", m["size"])]
    lines += [_constant("SEGS", board["segs"]["address"]), _constant("SEGS_SIZE", board["segs"]["size"])]
    lines += [_constant(f"SEGS_{name.upper()}", 1 << bit) for name, bit in board["segs"]["segments"].items()]
    lines += [_constant(f"{block}_CLOCKS", mask) for block, mask in _clocks(device, board).items()]
    lines += [_constant(f"PICTURE_{p['name']}", p["address"]) for p in board["pictures"]]
    lines.append(_constant("HANDLER_TABLE", board["handler_table"]["address"]))
    lines += [_constant(f"{mode}_STACK", top) for mode, top in board["stacks"].items()]
    eeprom = board["eeprom"]
    lines.append(f'inline constexpr const char* EEPROM_PART = "{eeprom["part"]}";')
    lines += [_constant(f"EEPROM_{key.upper()}", eeprom[key])
              for key in ("address", "size", "page", "write_cycle_us", "max_scl_hz")]
    lines.append("}  // namespace board_addresses")
    return lines


ACCESS = {"read-only": "ReadOnly", "write-only": "WriteOnly"}

REGISTER_TYPES = """\
enum class Access : uint8_t { ReadWrite, ReadOnly, WriteOnly };

struct Field {
    const char* name;
    uint8_t shift;
    uint8_t width;
    Access access;
};

struct Register {
    const char* name;
    uint32_t offset;
    uint8_t size;  // bits
    Access access;
    uint32_t reset;
    const Field* fields;  // none: every bit of the register is stored
    size_t field_count;
    bool one_to_clear;  // a 1 written clears that bit; what is written is the bits to clear
};

struct Block {
    const char* name;
    uint32_t base;
    uint32_t size;  // bytes
    const Register* registers;
    size_t register_count;
};
"""


def _access(text):
    return "Access::" + ACCESS.get(text, "ReadWrite")


def _field_table(register):
    rows = [f'    {{"{f.name}", {f.lsb}, {f.width}, {_access(f.access)}}},' for f in register.fields]
    return [f"inline constexpr Field {register.name}_fields[] = {{", *rows, "};"]


def _block_lines(peripheral):
    lines = [f"// {peripheral.name}: {peripheral.description}"]
    for r in peripheral.registers:
        lines += _field_table(r) if r.fields else []
    lines.append(f"inline constexpr Register {peripheral.name}_registers[] = {{")
    lines += [f'    {{"{r.name}", {_hex(r.offset, 2)}, {r.size}, {_access(r.access)}, {_hex(r.reset)}, '
              f"{r.name + '_fields' if r.fields else 'nullptr'}, {len(r.fields)}, "
              f"{'true' if r.modified_write == 'oneToClear' else 'false'}}}," for r in peripheral.registers]
    lines += ["};", f'inline constexpr Block {peripheral.name} = {{"{peripheral.name}", {_hex(peripheral.base)}, '
              f"{_hex(peripheral.block_size, 2)}, {peripheral.name}_registers, {len(peripheral.registers)}}};"]
    return lines


NAME_TYPES = """\
// A register of a block: its byte offset, and its row in the block's table (chip_registers).
struct RegisterName {
    uint32_t offset;
    uint16_t index;
};

// A field of a register: its lowest bit and its width.
struct FieldName {
    RegisterName reg;
    uint8_t shift;
    uint8_t width;

    // The field's largest value, and its bits in place.
    constexpr uint32_t max() const { return width >= 32 ? 0xffffffffu : (1u << width) - 1; }
    constexpr uint32_t mask() const { return max() << shift; }
    // The field's value in a register's value; any of its bits set; a value put in its place.
    constexpr uint32_t get(uint32_t value) const { return (value >> shift) & max(); }
    constexpr bool test(uint32_t value) const { return (value & mask()) != 0; }
    constexpr uint32_t put(uint32_t field) const { return (field << shift) & mask(); }
    // A register's value with the field replaced.
    constexpr uint32_t set(uint32_t value, uint32_t field) const { return (value & ~mask()) | put(field); }
};
"""

# The register whose fields are the interrupt sources, at their bits.
SOURCES = "INTPND"


def _kind(name, number):
    """A numbered register's name without its block's number ("ULCON0" of UART0: "ULCON"), or None."""
    return name[:-len(number)] if name.endswith(number) and len(name) > len(number) else None


def _layout(peripheral, number):
    """What must be alike in the blocks of a family: each register by its kind, with its fields."""
    return [(_kind(r.name, number), r.offset, r.size,
             [(f.name, f.lsb, f.width, [(e.name, e.value) for e in f.enums]) for f in r.fields])
            for r in peripheral.registers]


def _name_sets(device):
    """(namespace, peripheral, register names) for every block: numbered blocks of one layout as
    one family under their common stem, registers named by their kind."""
    numbered = {}
    for p in device.peripherals:
        match = re.fullmatch(r"(.*\D)(\d+)", p.name)
        if match:
            numbered.setdefault(match.group(1), []).append((p, match.group(2)))
    sets, done = [], set()
    for p in device.peripherals:
        if p.name in done:
            continue
        match = re.fullmatch(r"(.*\D)(\d+)", p.name)
        family = numbered.get(match.group(1), []) if match else []
        layouts = [_layout(q, n) for q, n in family]
        if len(family) > 1 and all(kind for kind, *_ in layouts[0]) and all(l == layouts[0] for l in layouts):
            sets.append((match.group(1), p, [kind for kind, *_ in layouts[0]]))
            done.update(q.name for q, _ in family)
        else:
            sets.append((p.name, p, [r.name for r in p.registers]))
            done.add(p.name)
    return sets


def _name_lines(namespace, peripheral, names):
    lines = [f"namespace {namespace} {{"]
    for index, (r, name) in enumerate(zip(peripheral.registers, names)):
        lines.append(f"inline constexpr RegisterName {name}{{{_hex(r.offset, 2)}, {index}}};")
        for f in r.fields:
            lines.append(f"inline constexpr FieldName {name}_{f.name}{{{name}, {f.lsb}, {f.width}}};")
            # A value with don't-care bits ("#01x") is not one number: those the device decodes itself.
            lines += [f"inline constexpr uint32_t {name}_{f.name}_{e.name} = {_hex(_enum_number(e.value), 1)};"
                      for e in f.enums if e.value and "x" not in e.value.lower()]
    return lines + [f"}}  // namespace {namespace}"]


def _interrupt_lines(device):
    """chip::Interrupt from INTPND's fields, each source's name and vector; none without INTPND."""
    pending = next((r for _, r in device.registers() if r.name == SOURCES), None)
    if pending is None:
        return []
    sources = sorted(pending.fields, key=lambda f: f.lsb)
    numbers = {i.name: i.value for i in device.interrupts()}
    problems = [f"{SOURCES}.{f.name}: no <interrupt> of that name at bit {f.lsb}"
                for f in sources if numbers.get(f.name) != f.lsb]
    problems += [f"{SOURCES}.{f.name}: no vector in irqVectors" for f in sources if f.name not in device.vectors]
    problems += [f"{SOURCES}.{f.name}: a source is one bit" for f in sources if f.width != 1]
    if [f.lsb for f in sources] != list(range(len(sources))):
        problems.append(f"{SOURCES}: the sources are not bits 0 to {len(sources) - 1}")
    if problems:
        raise DescriptionError("\n".join(problems))
    return [f"// The interrupt sources, by their bit in {SOURCES}, INTMOD, INTMSK and the pending registers.",
            "enum class Interrupt : uint8_t {", *[f"    {f.name} = {f.lsb}," for f in sources], "};",
            f"inline constexpr unsigned kInterruptSources = {len(sources)};",
            f"inline constexpr uint32_t kAllInterrupts = {_hex((1 << len(sources)) - 1)};",
            "constexpr uint32_t bit(Interrupt source) { return 1u << unsigned(source); }", "",
            "// Each source's name and the address the core goes to for it in vectored mode, by bit.",
            "struct InterruptSource {", "    const char* name;", "    uint32_t vector;", "};",
            "inline constexpr InterruptSource kInterrupts[] = {",
            *[f'    {{"{f.name}", {_hex(device.vectors[f.name], 2)}}},' for f in sources], "};"]


def _names(device):
    """The chip namespace's lines: registers, fields and values by block, then the interrupts."""
    lines = ["// The same blocks as names the compiler checks: a misspelt register or field does not build.",
             "namespace chip {", "", NAME_TYPES]
    sets = _name_sets(device)
    for namespace in _duplicates(namespace for namespace, _, _ in sets):
        raise DescriptionError(f"generated block name {namespace} used twice")
    for namespace, peripheral, names in sets:
        block = _name_lines(namespace, peripheral, names)
        declared = [line.split()[3].split("{")[0] for line in block if line.startswith("inline constexpr")]
        for name in _duplicates(declared):
            raise DescriptionError(f"generated name {namespace}::{name} used twice")
        lines += block + [""]
    lines += _interrupt_lines(device)
    return lines + ["", "}  // namespace chip"]


def emulator_header(device, sources):
    lines = [_banner(sources).rstrip("\n"),
             f"// The {device.name}'s register blocks as tables the emulator's register file is built from.",
             "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "", "namespace chip_registers {", "",
             REGISTER_TYPES]
    for p in device.peripherals:
        lines += _block_lines(p) + [""]
    lines += ["// Every block, in the description's order.", "inline constexpr const Block* kBlocks[] = {",
              *[f"    &{p.name}," for p in device.peripherals], "};", ""]
    lines += ["}  // namespace chip_registers", ""]
    return lines + _names(device)


def _macro_names(lines):
    return [line.split()[1] for line in lines if line.startswith("#define ")]


def generate(kind, paths):
    """The header's lines; raises DescriptionError when the descriptions do not pass the checker."""
    problems = check(*paths)
    if problems:
        raise DescriptionError("\n".join(problems))
    device = load_svd(paths[0])
    if kind == "firmware":
        lines = firmware_header(device, paths)
    elif kind == "emulator":
        lines = emulator_header(device, paths)
    else:
        lines = tests_header(device, load_board(paths[1]), paths)
    seen = set()
    for name in _macro_names(lines):
        if name in seen:
            raise DescriptionError(f"{paths[0]}: generated name {name} used twice")
        seen.add(name)
    return lines


def main(argv):
    arity = {"firmware": 4, "tests": 5, "emulator": 4}
    if len(argv) < 2 or arity.get(argv[1]) != len(argv):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        lines = generate(argv[1], argv[2:-1])
    except (DescriptionError, KeyError) as error:
        print(error if isinstance(error, DescriptionError) else f"{argv[-2]}: entry without {error}", file=sys.stderr)
        return 1
    out = Path(argv[-1])
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
