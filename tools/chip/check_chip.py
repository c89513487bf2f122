#!/usr/bin/env python3
"""Rejects a chip or board description that cannot be right.

    check_chip.py CHIP.svd [BOARD.toml]

Chip: every name unique (peripherals; registers across the whole chip, since the generated
headers name registers alone; fields within a register; enumerated values within a field), no two
peripherals' blocks or two registers overlapping, every register inside its block, aligned, of 8,
16 or 32 bits, every field inside its register and clear of the others, enumerated values that fit
their field, no field allowing an access its register does not, reset values with no bit
outside the register's fields, interrupts of unique names and numbers, and a vector, word-aligned
and of its own, for each interrupt named in the vectors.
Board: memory windows apart, every block and pin it names present in the chip, the latch outside
the memory windows, the image, the pictures, the handler table and the stacks in SDRAM, the
interrupt sources one bit each under names used once, and a handler-table slot for each
exception named and each source.
Prints one line per problem and exits with 1, or prints nothing and exits with 0.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from chip_model import DescriptionError, load_board, load_svd  # noqa: E402

# What each access allows: reading, writing.
ACCESS = {"read-only": {"r"}, "write-only": {"w"}, "read-write": {"r", "w"}, "writeOnce": {"w"},
          "read-writeOnce": {"r", "w"}}


def _duplicates(names):
    seen, repeated = set(), []
    for name in names:
        if name in seen and name not in repeated:
            repeated.append(name)
        seen.add(name)
    return repeated


def _span(low, high):
    return f"0x{low:08x}-0x{high:08x}"


def _enum_bits(value):
    """The number of bits an enumerated value needs, or None if it is not a number."""
    text = value.lower()
    if text.startswith("#") or text.startswith("0b"):
        digits = text[1:] if text.startswith("#") else text[2:]
        return len(digits.lstrip("0")) if digits and set(digits) <= {"0", "1", "x"} else None
    try:
        return int(text, 0).bit_length()
    except ValueError:
        return None


def check_fields(peripheral, register):
    where = f"{peripheral.name}.{register.name}"
    problems = [f"{where}: field name {n} used twice" for n in _duplicates(f.name for f in register.fields)]
    placed = []
    for f in register.fields:
        if f.msb < f.lsb:
            problems.append(f"{where}.{f.name}: bit range [{f.msb}:{f.lsb}] runs backwards")
            continue
        if f.msb >= register.size:
            problems.append(f"{where}.{f.name}: bits [{f.msb}:{f.lsb}] lie outside the {register.size}-bit register")
        if f.access not in ACCESS:
            problems.append(f"{where}.{f.name}: access '{f.access}' is none of {', '.join(sorted(ACCESS))}")
        elif not ACCESS[f.access] <= ACCESS.get(register.access, ACCESS[f.access]):
            problems.append(f"{where}.{f.name}: access {f.access} in a {register.access} register")
        for other in placed:
            if f.mask & other.mask:
                problems.append(f"{where}.{f.name}: bits [{f.msb}:{f.lsb}] overlap field {other.name} "
                                f"[{other.msb}:{other.lsb}]")
        placed.append(f)
        problems += [f"{where}.{f.name}: enumerated value name {n} used twice"
                     for n in _duplicates(e.name for e in f.enums)]
        for e in f.enums:
            bits = _enum_bits(e.value) if e.value else 0
            if bits is None:
                problems.append(f"{where}.{f.name}.{e.name}: value '{e.value}' is not a number")
            elif bits > f.width:
                problems.append(f"{where}.{f.name}.{e.name}: value {e.value} does not fit the {f.width}-bit field")
    return problems


def check_register(peripheral, register):
    where = f"{peripheral.name}.{register.name}"
    problems = []
    if register.size not in (8, 16, 32):
        return [f"{where}: size {register.size} is not 8, 16 or 32 bits"]
    if register.access not in ACCESS:
        problems.append(f"{where}: access '{register.access}' is none of {', '.join(sorted(ACCESS))}")
    if register.offset % (register.size // 8):
        problems.append(f"{where}: offset 0x{register.offset:x} is not aligned to its {register.size} bits")
    if register.offset + register.size // 8 > peripheral.block_size:
        problems.append(f"{where}: offset 0x{register.offset:x} lies outside the block of "
                        f"0x{peripheral.block_size:x} bytes")
    problems += check_fields(peripheral, register)
    if register.reset >> register.size:
        problems.append(f"{where}: reset value 0x{register.reset:x} is wider than {register.size} bits")
    elif register.fields:
        covered = 0
        for f in register.fields:
            covered |= f.mask if f.msb >= f.lsb else 0
        outside = register.reset & ~covered
        if outside:
            problems.append(f"{where}: reset value 0x{register.reset:x} sets bits 0x{outside:x} outside every field")
    return problems


def _overlaps(items, what):
    """items: (name, first, last) triples; one problem per overlapping pair."""
    problems = []
    ordered = sorted(items, key=lambda item: item[1])
    for (name_a, low_a, high_a), (name_b, low_b, high_b) in zip(ordered, ordered[1:]):
        if low_b <= high_a:
            problems.append(f"{what} {name_b} ({_span(low_b, high_b)}) overlaps {name_a} ({_span(low_a, high_a)})")
    return problems


def check_device(device):
    problems = [f"peripheral name {n} used twice" for n in _duplicates(p.name for p in device.peripherals)]
    problems += [f"register name {n} used twice (generated names must be unique)"
                 for n in _duplicates(r.name for _, r in device.registers())]
    problems += _overlaps([(p.name, p.base, p.base + p.block_size - 1) for p in device.peripherals], "peripheral")
    problems += [f"interrupt name {n} used twice" for n in _duplicates(i.name for i in device.interrupts())]
    problems += [f"interrupt number {v} used twice" for v in _duplicates(i.value for i in device.interrupts())]
    interrupts = {i.name for i in device.interrupts()}
    problems += [f"irqVectors: no interrupt {n} in the chip" for n in device.vectors if n not in interrupts]
    problems += [f"irqVectors.{n}: address 0x{a:x} is not word-aligned" for n, a in device.vectors.items() if a % 4]
    problems += [f"irqVectors: address 0x{a:x} given twice" for a in _duplicates(device.vectors.values())]
    if device.vectors:
        problems += [f"interrupt {n}: no vector in irqVectors" for n in sorted(interrupts - set(device.vectors))]
    for p in device.peripherals:
        problems += _overlaps([(f"{p.name}.{r.name}", p.base + r.offset, p.base + r.offset + r.size // 8 - 1)
                               for r in p.registers if r.size in (8, 16, 32)], "register")
        for r in p.registers:
            problems += check_register(p, r)
    return problems


def _window_of(board, address, size=1):
    return next((m for m in board.get("memory", [])
                 if m["base"] <= address and address + size <= m["base"] + m["size"]), None)


def check_board(board, device):
    problems = []
    memory = board.get("memory", [])
    problems += [f"memory window {n} used twice" for n in _duplicates(m["name"] for m in memory)]
    problems += _overlaps([(m["name"], m["base"], m["base"] + m["size"] - 1) for m in memory], "memory window")
    io = next((m for m in memory if m["name"] == "IO"), None)
    for p in device.peripherals:
        if io is None or not (io["base"] <= p.base and p.base + p.block_size <= io["base"] + io["size"]):
            problems.append(f"peripheral {p.name} at 0x{p.base:08x} lies outside the IO window")

    bridge = board.get("bridge", {})
    named = [("bridge", n) for n in bridge.get("behind", []) + bridge.get("always_on", [])]
    named += [("clock_enables", n) for n in board.get("clock_enables", {})]
    problems += [f"{table}: no peripheral {n} in the chip" for table, n in named if device.peripheral(n) is None]
    references = [("bridge.clock", bridge.get("clock", ""))]
    references += [(f"clock_enables.{n}", ref) for n, ref in board.get("clock_enables", {}).items()]
    references.append(("segs.select", board.get("segs", {}).get("select", "")))
    references += [(f"pins.{entry['name']}", ref) for entry in board.get("pins", []) for ref in entry["pins"]]
    problems += [f"{where}: no field {ref or '(none given)'} in the chip" for where, ref in references
                 if device.field(ref) is None]

    segs = board.get("segs", {})
    inside = _window_of(board, segs.get("address", 0), segs.get("size", 1))
    if "address" not in segs:
        problems.append("segs: no address")
    elif inside:
        problems.append(f"segs: 0x{segs['address']:08x} lies inside memory window {inside['name']}")
    table = board.get("handler_table", {})
    places = [(f"pictures.{p['name']}", p["address"], p["size"]) for p in board.get("pictures", [])]
    places.append(("handler_table", table.get("address", -1), 4 * table.get("slots", 1)))
    places += [(f"stacks.{mode}", top - 4, 4) for mode, top in board.get("stacks", {}).items()]
    if "address" in board.get("image", {}):
        places.append(("image", board["image"]["address"], 4))
    else:
        problems.append("image: no address")
    problems += [f"{where}: 0x{address:08x} (0x{size:x} bytes) lies outside SDRAM" for where, address, size in places
                 if (_window_of(board, address, size) or {}).get("name") != "SDRAM"]
    return problems + check_eeprom(board, device) + check_audio(board, device) + check_interrupts(board, device)


# The 24C-series parts, 24C01 to 24C16: their sizes, and the pages they write at once.
EEPROM_SIZES = (128, 256, 512, 1024, 2048)
EEPROM_PAGES = (8, 16)


def check_eeprom(board, device):
    """The serial EEPROM: a 24C-series part on a block of the chip, its device address leaving
    the bits that select its blocks of 256 bytes clear."""
    eeprom = board.get("eeprom")
    if eeprom is None:
        return []
    problems = []
    if device.peripheral(eeprom.get("bus", "")) is None:
        problems.append(f"eeprom.bus: no peripheral {eeprom.get('bus') or '(none given)'} in the chip")
    size, page = eeprom.get("size", 0), eeprom.get("page", 0)
    if size not in EEPROM_SIZES:
        problems.append(f"eeprom.size: {size} bytes is none of {', '.join(map(str, EEPROM_SIZES))} (a 24C01 to a 24C16)")
    if page not in EEPROM_PAGES:
        problems.append(f"eeprom.page: {page} bytes is none of {', '.join(map(str, EEPROM_PAGES))}")
    address = eeprom.get("address", -1)
    block_bits = (max(size, 256) // 256 - 1) << 1
    if not 0 <= address <= 0xfe or address & (block_bits | 1):
        problems.append(f"eeprom.address: {address:#x} is not an address byte with its read bit and its "
                        f"block bits ({block_bits:#x}) clear")
    problems += [f"eeprom.{key}: expected a number above 0" for key in ("write_cycle_us", "max_scl_hz")
                 if not isinstance(eeprom.get(key), int) or eeprom[key] <= 0]
    return problems


def check_audio(board, device):
    audio = board.get("audio")
    if audio is None or device.peripheral(audio.get("bus", "")) is not None:
        return []
    return [f"audio.bus: no peripheral {audio.get('bus') or '(none given)'} in the chip"]


def check_interrupts(board, device):
    """The interrupt sources, their board names and the handler table's slots for them."""
    interrupts = board.get("interrupts", {})
    sources = device.register(interrupts.get("sources", ""))
    if sources is None:
        return [f"interrupts.sources: no register {interrupts.get('sources') or '(none given)'} in the chip"]
    problems = [f"interrupts.sources: {sources.name}.{f.name} is {f.width} bits wide; a source is one bit"
                for f in sources.fields if f.width != 1]
    if not problems and sorted(f.lsb for f in sources.fields) != list(range(len(sources.fields))):
        problems.append(f"interrupts.sources: the fields of {sources.name} leave a gap; the handler table "
                        "has a slot for each bit from 0 on")
    if device.field(interrupts.get("global", "")) is None:
        problems.append(f"interrupts.global: no field {interrupts.get('global') or '(none given)'} in the chip")
    board_names = interrupts.get("board_names", {})
    problems += [f"interrupts.board_names.{n}: no field {sources.name}.{n} in the chip"
                 for n in board_names if sources.field(n) is None]
    names = [board_names.get(f.name, f.name) for f in sources.fields]
    problems += [f"interrupts.board_names: source name {n} used twice" for n in _duplicates(names)]

    table = board.get("handler_table", {})
    first, slots = table.get("first_source_slot", 0), table.get("slots", 0)
    if len(table.get("exceptions", [])) != first:
        problems.append(f"handler_table: {len(table.get('exceptions', []))} exceptions named, "
                        f"but the sources start at slot {first}")
    if first + len(sources.fields) != slots:
        problems.append(f"handler_table: {slots} slots, but {first} for exceptions and {len(sources.fields)} "
                        f"for the sources of {sources.name} make {first + len(sources.fields)}")
    return problems


def check(svd_path, board_path=None):
    """The problems of the descriptions, each prefixed with its file."""
    device = load_svd(svd_path)
    problems = [f"{svd_path}: {p}" for p in check_device(device)]
    if board_path is not None and not problems:
        problems += [f"{board_path}: {p}" for p in check_board(load_board(board_path), device)]
    return problems


def main(argv):
    if len(argv) not in (2, 3):
        print("usage: check_chip.py CHIP.svd [BOARD.toml]", file=sys.stderr)
        return 2
    try:
        problems = check(*argv[1:])
    except DescriptionError as error:
        problems = [str(error)]
    except KeyError as error:
        problems = [f"{argv[-1]}: entry without {error}"]
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
