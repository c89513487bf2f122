#!/usr/bin/env python3
"""Generates the board header from the chip and board descriptions, once they pass the checker.

    generate_board_header.py CHIP.svd BOARD.toml OUT.h

The header holds the board as plain numbers, so that C, C++ and the GNU assembler can all include
it: only #define, no casts, no suffixes. In it: the crystal, the memory windows, the 7-segment
latch, where the loader puts the program and the pictures, the tops of the mode stacks, the
serial EEPROM, the handler table with a slot number per exception and source, the interrupt
controller's source bits, and each block's base with every register's address and offset in its
block.

Facts the firmware knows by a name of its own keep that name (CLKIN, ROM_START_ADDRESS, SVCSTACK,
BIT_TIMER0). Code includes this header beside the other generated ones (the firmware's s3c44b0x.h,
the host's chip_addresses.h and chip_registers.h), so no name here may be one of theirs too.
"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from check_chip import check  # noqa: E402
from chip_model import DescriptionError, load_board, load_svd  # noqa: E402
from generate_chip_headers import emulator_header, firmware_header, tests_header  # noqa: E402

GUARD = "S3CEV40_BOARD_H"


def _define(name, value, comment=""):
    return f"#define {name} {value}" + (f"  // {comment}" if comment else "")


def _hex(value, digits=8):
    return f"0x{value:0{digits}x}"


def _memory(board):
    lines = ["// Memory windows, first and last byte; anything outside them is a bus error."]
    for m in board["memory"]:
        lines += [_define(f"{m['name']}_START_ADDRESS", _hex(m["base"]), m.get("description", "")),
                  _define(f"{m['name']}_END_ADDRESS", _hex(m["base"] + m["size"] - 1))]
    segs = board["segs"]
    lines += ["", "// The 7-segment digit's latch: a byte, write only; a segment lights while its bit is 0.",
              _define("SEGS_ADDRESS", _hex(segs["address"])),
              _define("SEGS_END_ADDRESS", _hex(segs["address"] + segs["size"] - 1))]
    return lines


def _places(board):
    lines = ["// Where the loader puts the program: main is its first instruction.",
             _define("IMAGE_LOAD_ADDRESS", _hex(board["image"]["address"])), "",
             "// Where the loader puts the pictures: the room up to the next, the size in pixels.",
             "// PICTURES(X) applies X to each name, in the order of the slots."]
    for p in board["pictures"]:
        name = p["name"]
        lines += [_define(f"{name}_ADDRESS", _hex(p["address"])), _define(f"{name}_ROOM", _hex(p["size"])),
                  _define(f"{name}_WIDTH", p["width"]), _define(f"{name}_HEIGHT", p["height"])]
    lines.append(_define("PICTURES(X)", " ".join(f"X({p['name']})" for p in board["pictures"])))
    lines += ["", "// Tops of the full-descending stacks the resident program sets for each mode."]
    lines += [_define(f"{mode}STACK", _hex(top)) for mode, top in board["stacks"].items()]
    eeprom = board["eeprom"]
    lines += ["", f"// The serial EEPROM on {eeprom['bus']}, a {eeprom['part']}: its address byte (read bit clear), size and page.",
              _define("EEPROM_DEVICE", _hex(eeprom["address"], 2)), _define("EEPROM_BYTES", eeprom["size"]),
              _define("EEPROM_PAGE_BYTES", eeprom["page"])]
    return lines


def _sources(board, device):
    """The interrupt sources, in bit order: (bit, the name the board gives it)."""
    interrupts = board["interrupts"]
    names = interrupts.get("board_names", {})
    fields = device.register(interrupts["sources"]).fields
    return [(f.lsb, names.get(f.name, f.name)) for f in sorted(fields, key=lambda f: f.lsb)]


def _interrupts(board, device):
    table = board["handler_table"]
    first = table["first_source_slot"]
    lines = ["// The resident program's handler table: a handler's address per slot, the exceptions in",
             "// the order of the vectors, then one slot per interrupt source in the order of its bit.",
             _define("ISR_TABLE", _hex(table["address"])), _define("ISR_SLOTS", table["slots"]),
             _define("ISR_FIRST_SOURCE_SLOT", first), _define("ISR_SLOT_ADDRESS(n)", "(ISR_TABLE + 4 * (n))")]
    lines += [_define(f"SLOT_{name}", slot) for slot, name in enumerate(table["exceptions"]) if name]
    sources = _sources(board, device)
    lines += [_define(f"SLOT_{name}", first + bit) for bit, name in sources]
    interrupts = board["interrupts"]
    lines += ["", f"// Interrupt-controller bits: a source's bit in {interrupts['sources']} and in the controller's other",
              f"// per-source registers; {interrupts['global']} masks every source."]
    lines += [_define(f"BIT_{name}", _hex(1 << bit)) for bit, name in sources]
    glob = device.field(interrupts["global"])
    lines.append(_define(f"BIT_{glob.name}", _hex(glob.mask)))
    return lines


def _registers(device):
    lines = ["// Each block's base, each register's address and its offset in its block."]
    for p in device.peripherals:
        lines += ["", _define(f"{p.name}_BASE", _hex(p.base), p.description)]
        for r in p.registers:
            lines += [_define(f"{r.name}_ADDRESS", _hex(p.base + r.offset)), _define(f"{r.name}_OFFSET", _hex(r.offset, 2))]
    return lines


def board_header(device, board, sources):
    names = ", ".join(Path(s).name for s in sources)
    lines = [f"// Generated from {names} by tools/chip/{Path(__file__).name}: do not edit.",
             "// The board as plain numbers, for C, C++ and assembly alike.",
             f"#ifndef {GUARD}", f"#define {GUARD}", "",
             _define("CLKIN", board["crystal_hz"], "the crystal, in Hz"), ""]
    for part in (_memory(board), _places(board), _interrupts(board, device), _registers(device)):
        lines += part + [""]
    return lines + ["#endif"]


def _macro_names(lines):
    return [re.match(r"#define (\w+)", line).group(1) for line in lines if line.startswith("#define ")]


def _identifiers(lines):
    """The names code sees in the other generated headers, comments and strings left out."""
    text = "\n".join(re.sub(r'"[^"]*"|//.*', "", line) for line in lines)
    return set(re.findall(r"[A-Za-z_]\w*", text))


def _check_board_names(board, board_path):
    """The board's names that become parts of macro names must be identifiers themselves."""
    named = [("memory", m["name"]) for m in board["memory"]] + [("pictures", p["name"]) for p in board["pictures"]]
    named += [("stacks", mode) for mode in board["stacks"]]
    named += [("handler_table.exceptions", n) for n in board["handler_table"]["exceptions"] if n]
    named += [("interrupts.board_names", n) for n in board["interrupts"].get("board_names", {}).values()]
    for where, name in named:
        if not re.fullmatch(r"[A-Za-z_]\w*", name):
            raise DescriptionError(f"{board_path}: {where}: '{name}' cannot be part of a C name")


def _check_names(names, others, where):
    """others: for each of the other generated headers (which code includes beside this one), its names."""
    seen = set()
    for name in names:
        if name in seen:
            raise DescriptionError(f"{where}: generated name {name} used twice")
        for header, identifiers in others.items():
            if name in identifiers:
                raise DescriptionError(f"{where}: generated name {name} is also a name in {header}")
        seen.add(name)


def generate(chip_path, board_path):
    """The header's lines; raises DescriptionError when the descriptions do not pass the checker."""
    problems = check(chip_path, board_path)
    if problems:
        raise DescriptionError("\n".join(problems))
    device, board = load_svd(chip_path), load_board(board_path)
    _check_board_names(board, board_path)
    sources = [chip_path, board_path]
    lines = board_header(device, board, sources)
    others = {"s3c44b0x.h": _identifiers(firmware_header(device, sources[:1])),
              "chip_addresses.h": _identifiers(tests_header(device, board, sources)),
              "chip_registers.h": _identifiers(emulator_header(device, sources[:1]))}
    _check_names([n for n in _macro_names(lines) if n != GUARD], others, f"{chip_path} and {board_path}")
    return lines


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        lines = generate(argv[1], argv[2])
    except (DescriptionError, KeyError) as error:
        print(error if isinstance(error, DescriptionError) else f"{argv[2]}: entry without {error}", file=sys.stderr)
        return 1
    out = Path(argv[3])
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
