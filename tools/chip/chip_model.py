"""Reads the chip's CMSIS-SVD file and the board's TOML file into plain objects.

Only what the project's descriptions use is read: peripherals with one address block and their
interrupts, registers with their size, access and reset value (inherited from the peripheral and
the device), fields by bitRange, lsb/msb or bitOffset/bitWidth, enumerated values, and the one
vendor extension, the interrupt controller's vectors (<irqVectors>, an address per interrupt). Reading fails with a
DescriptionError naming the element; whether the description makes sense is check_chip's job.
"""

import re
import tomllib
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field as dataclass_field


class DescriptionError(Exception):
    pass


@dataclass
class EnumValue:
    name: str
    value: str  # as written: a number, or "#01x" with don't-care bits; "" for the default


@dataclass
class Field:
    name: str
    lsb: int
    msb: int
    access: str
    description: str
    enums: list = dataclass_field(default_factory=list)

    @property
    def width(self):
        return self.msb - self.lsb + 1

    @property
    def mask(self):
        return ((1 << self.width) - 1) << self.lsb


@dataclass
class Register:
    name: str
    offset: int
    size: int
    access: str
    reset: int
    description: str
    fields: list = dataclass_field(default_factory=list)
    modified_write: str = ""  # e.g. "oneToClear"

    def field(self, name):
        return next((f for f in self.fields if f.name == name), None)


@dataclass
class Interrupt:
    name: str
    value: int
    description: str


@dataclass
class Peripheral:
    name: str
    base: int
    block_size: int
    description: str
    registers: list = dataclass_field(default_factory=list)
    interrupts: list = dataclass_field(default_factory=list)

    def register(self, name):
        return next((r for r in self.registers if r.name == name), None)


@dataclass
class Device:
    name: str
    peripherals: list = dataclass_field(default_factory=list)
    # From <vendorExtensions><irqVectors>: interrupt name -> the vectored-mode address, in file order.
    vectors: dict = dataclass_field(default_factory=dict)

    def peripheral(self, name):
        return next((p for p in self.peripherals if p.name == name), None)

    def registers(self):
        """Every register with its peripheral, in file order."""
        return [(p, r) for p in self.peripherals for r in p.registers]

    def register(self, name):
        """The register of that name in any block, or None."""
        return next((r for _, r in self.registers() if r.name == name), None)

    def interrupts(self):
        """Every interrupt of every peripheral, in file order."""
        return [i for p in self.peripherals for i in p.interrupts]

    def field(self, reference):
        """The field a "REGISTER.FIELD" reference names, or None."""
        register_name, _, field_name = reference.partition(".")
        for _, register in self.registers():
            if register.name == register_name:
                return next((f for f in register.fields if f.name == field_name), None)
        return None


def parse_number(text, where):
    text = text.strip().lower()
    try:
        if text.startswith("0x"):
            return int(text, 16)
        if text.startswith("#"):
            return int(text[1:], 2)
        return int(text, 10)
    except ValueError:
        raise DescriptionError(f"{where}: '{text}' is not a number") from None


def _text(element, tag, where, default=None):
    """The element's text on one line (a description may span several in the file)."""
    child = element.find(tag)
    if child is None or child.text is None:
        if default is None:
            raise DescriptionError(f"{where}: no <{tag}>")
        return default
    return " ".join(child.text.split())


def _number(element, tag, where, default=None):
    child = element.find(tag)
    if child is None:
        if default is None:
            raise DescriptionError(f"{where}: no <{tag}>")
        return default
    return parse_number(child.text or "", f"{where} <{tag}>")


def _bit_range(element, where):
    bit_range = element.find("bitRange")
    if bit_range is not None:
        match = re.fullmatch(r"\[(\d+):(\d+)\]", (bit_range.text or "").strip())
        if not match:
            raise DescriptionError(f"{where}: bitRange '{bit_range.text}' is not [msb:lsb]")
        return int(match.group(2)), int(match.group(1))
    if element.find("lsb") is not None:
        return _number(element, "lsb", where), _number(element, "msb", where)
    lsb = _number(element, "bitOffset", where)
    return lsb, lsb + _number(element, "bitWidth", where, 1) - 1


def _enums(element, where):
    values = []
    for enum in element.findall("enumeratedValues/enumeratedValue"):
        name = _text(enum, "name", f"{where} enumerated value")
        is_default = _text(enum, "isDefault", where, "false") == "true"
        values.append(EnumValue(name, "" if is_default else _text(enum, "value", f"{where}.{name}")))
    return values


def _field(element, register, where):
    name = _text(element, "name", f"{where} field")
    where = f"{where}.{name}"
    lsb, msb = _bit_range(element, where)
    return Field(name=name, lsb=lsb, msb=msb, access=_text(element, "access", where, register.access),
                 description=_text(element, "description", where, ""), enums=_enums(element, where))


def _register(element, defaults, where):
    name = _text(element, "name", f"{where} register")
    where = f"{where}.{name}"
    register = Register(name=name, offset=_number(element, "addressOffset", where),
                        size=_number(element, "size", where, defaults["size"]),
                        access=_text(element, "access", where, defaults["access"]),
                        reset=_number(element, "resetValue", where, defaults["reset"]),
                        description=_text(element, "description", where, ""),
                        modified_write=_text(element, "modifiedWriteValues", where, ""))
    register.fields = [_field(f, register, where) for f in element.findall("fields/field")]
    return register


def _defaults(element, inherited, where):
    return {"size": _number(element, "size", where, inherited["size"]),
            "access": _text(element, "access", where, inherited["access"]),
            "reset": _number(element, "resetValue", where, inherited["reset"])}


def _peripheral(element, inherited, source):
    name = _text(element, "name", f"{source}: peripheral")
    where = f"{source}: {name}"
    if element.get("derivedFrom") or element.find("dim") is not None:
        raise DescriptionError(f"{where}: derivedFrom and dim are not supported; write the registers out")
    defaults = _defaults(element, inherited, where)
    block = element.find("addressBlock")
    if block is None:
        raise DescriptionError(f"{where}: no <addressBlock>")
    peripheral = Peripheral(name=name, base=_number(element, "baseAddress", where),
                            block_size=_number(block, "size", f"{where} addressBlock"),
                            description=_text(element, "description", where, ""))
    for register in element.findall("registers/register"):
        if register.get("derivedFrom") or register.find("dim") is not None:
            raise DescriptionError(f"{where}: derivedFrom and dim are not supported; write the registers out")
        peripheral.registers.append(_register(register, defaults, where))
    if element.find("registers/cluster") is not None:
        raise DescriptionError(f"{where}: clusters are not supported")
    for interrupt in element.findall("interrupt"):
        name = _text(interrupt, "name", f"{where} interrupt")
        peripheral.interrupts.append(Interrupt(name=name, value=_number(interrupt, "value", f"{where}.{name}"),
                                               description=_text(interrupt, "description", where, "")))
    return peripheral


def load_svd(path):
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as error:
        raise DescriptionError(f"{path}: {error}") from None
    if root.tag != "device":
        raise DescriptionError(f"{path}: the root element is <{root.tag}>, not <device>")
    defaults = _defaults(root, {"size": 32, "access": "read-write", "reset": 0}, str(path))
    device = Device(name=_text(root, "name", str(path)))
    device.peripherals = [_peripheral(p, defaults, path) for p in root.findall("peripherals/peripheral")]
    for vector in root.findall("vendorExtensions/irqVectors/vector"):
        name = _text(vector, "interrupt", f"{path}: irqVectors vector")
        if name in device.vectors:
            raise DescriptionError(f"{path}: irqVectors: interrupt {name} given two vectors")
        device.vectors[name] = _number(vector, "address", f"{path}: irqVectors.{name}")
    return device


def load_board(path):
    try:
        with open(path, "rb") as file:
            return tomllib.load(file)
    except (OSError, tomllib.TOMLDecodeError) as error:
        raise DescriptionError(f"{path}: {error}") from None
