#include "devices/ports.h"

#include "core/clock.h"
#include "core/diagnostics.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
enum class ConStyle : uint8_t { OneBit, TwoBits, PortF };

struct Layout {
    const char* name;
    uint32_t con_offset;
    uint32_t dat_offset;
    int pup_offset;  // -1: the port has no pull-up register
    unsigned pins;
    uint32_t con_reset;
    ConStyle style;
};

constexpr uint32_t kSpucrReset = 0x4;
constexpr unsigned kLedPins[Ports::kLeds] = {9, 10};
constexpr unsigned kNgcs1Pin = 6;

// Register offsets of each port, its pin count and the chip's reset configuration.
constexpr Layout kLayouts[] = {
    {"A", 0x00, 0x04, -1, 10, 0x3ff, ConStyle::OneBit},
    {"B", 0x08, 0x0c, -1, 11, 0x7ff, ConStyle::OneBit},
    {"C", 0x10, 0x14, 0x18, 16, 0xaaaaaaaa, ConStyle::TwoBits},
    {"D", 0x1c, 0x20, 0x24, 8, 0, ConStyle::TwoBits},
    {"E", 0x28, 0x2c, 0x30, 9, 0, ConStyle::TwoBits},
    {"F", 0x34, 0x38, 0x3c, 9, 0, ConStyle::PortF},
    {"G", 0x40, 0x44, 0x48, 8, 0, ConStyle::TwoBits},
};

constexpr uint32_t pin_mask(unsigned pins) { return (1u << pins) - 1; }

uint32_t con_mask(const Layout& l)
{
    switch (l.style) {
    case ConStyle::OneBit: return pin_mask(l.pins);
    case ConStyle::TwoBits: return l.pins == 16 ? 0xffffffff : pin_mask(2 * l.pins);
    case ConStyle::PortF: return pin_mask(22);
    }
    return 0;
}

const Layout& layout(Port port) { return kLayouts[unsigned(port)]; }
}  // namespace

Ports::Ports(DeviceContext context, InterruptController& interrupts) : context_(context), eint_(interrupts)
{
    reset();
}

void Ports::reset()
{
    for (unsigned p = 0; p < state_.size(); ++p) {
        state_[p].con = kLayouts[p].con_reset;
        state_[p].dat = 0;
        state_[p].pup = 0;
        state_[p].input.fill(std::nullopt);
    }
    spucr_ = kSpucrReset;
    eint_.reset();
    leds_.fill(false);
    led_history_.clear();
    update_eint_lines();
}

uint32_t Ports::pin_config(Port port, unsigned pin) const
{
    const Layout& l = layout(port);
    const uint32_t c = state_[unsigned(port)].con;
    switch (l.style) {
    case ConStyle::OneBit: return field(c, pin, 1);
    case ConStyle::TwoBits: return field(c, 2 * pin, 2);
    case ConStyle::PortF: return pin < 5 ? field(c, 2 * pin, 2) : field(c, 10 + 3 * (pin - 5), 3);
    }
    return 0;
}

PinMode Ports::pin_mode(Port port, unsigned pin) const
{
    const uint32_t c = pin_config(port, pin);
    if (layout(port).style == ConStyle::OneBit) return c ? PinMode::Function : PinMode::Output;
    return c == 0 ? PinMode::Input : c == 1 ? PinMode::Output : PinMode::Function;
}

bool Ports::pin_level(Port port, unsigned pin) const
{
    const PortState& s = state_[unsigned(port)];
    if (pin_mode(port, pin) == PinMode::Output) return (s.dat >> pin) & 1;
    return s.input[pin].value_or(true);
}

uint32_t Ports::read_dat(Port port) const
{
    const Layout& l = layout(port);
    uint32_t value = 0;
    for (unsigned pin = 0; pin < l.pins; ++pin) value |= uint32_t(pin_level(port, pin)) << pin;
    return value;
}

void Ports::drive_input(Port port, unsigned pin, bool level)
{
    if (pin >= layout(port).pins) return;
    state_[unsigned(port)].input[pin] = level;
    signals_changed(port);
}

void Ports::release_input(Port port, unsigned pin)
{
    if (pin >= layout(port).pins) return;
    state_[unsigned(port)].input[pin].reset();
    signals_changed(port);
}

uint8_t Ports::plate_drive() const
{
    uint8_t drive = 0;
    for (unsigned pin = 4; pin < 8; ++pin)
        if (pin_mode(Port::E, pin) == PinMode::Output) drive |= uint8_t(state_[unsigned(Port::E)].dat & (1u << pin));
    return drive;
}

bool Ports::ngcs1_selected() const { return pin_mode(Port::B, kNgcs1Pin) == PinMode::Function; }

bool Ports::uart0_pins_routed() const { return pin_config(Port::E, 1) == 2 && pin_config(Port::E, 2) == 2; }

bool Ports::lcd_pins_routed() const
{
    for (unsigned pin = 0; pin < layout(Port::D).pins; ++pin)
        if (pin_config(Port::D, pin) != 2) return false;
    return true;
}

// Which port register an offset names: 0 PCON, 1 PDAT, 2 PUP.
bool Ports::find_register(uint32_t offset, Port& port, int& which) const
{
    for (unsigned p = 0; p < state_.size(); ++p) {
        const Layout& l = kLayouts[p];
        port = Port(p);
        if (offset == l.con_offset) which = 0;
        else if (offset == l.dat_offset) which = 1;
        else if (l.pup_offset >= 0 && offset == uint32_t(l.pup_offset)) which = 2;
        else continue;
        return true;
    }
    return false;
}

uint32_t Ports::register_value(uint32_t offset) const
{
    switch (offset) {
    case kSpucr: return spucr_;
    case kExtint: return eint_.extint();
    case kExtintpnd: return eint_.extintpnd();
    default: break;
    }
    Port port{};
    int which = 0;
    if (!find_register(offset, port, which)) return 0;
    const PortState& s = state_[unsigned(port)];
    return which == 0 ? s.con : which == 1 ? read_dat(port) : s.pup;
}

uint32_t Ports::read(uint32_t offset, unsigned size)
{
    const uint32_t reg = word_offset(offset);
    if (reg > kExtintpnd) {
        context_.diagnostics.warn("read of I/O port offset " + hex32(offset) + ": no register there");
        return 0;
    }
    return narrow_read(register_value(reg), offset, size);
}

void Ports::write(uint32_t offset, uint32_t value, unsigned size)
{
    const uint32_t reg = word_offset(offset);
    Port port{};
    int which = 0;
    if (reg == kSpucr) {
        spucr_ = narrow_write(spucr_, offset, value, size) & 0x7;
    } else if (reg == kExtint) {
        eint_.write_extint(narrow_write(eint_.extint(), offset, value, size));
    } else if (reg == kExtintpnd) {
        eint_.write_extintpnd(narrow_write(0, offset, value, size));
    } else if (find_register(reg, port, which)) {
        PortState& s = state_[unsigned(port)];
        const Layout& l = layout(port);
        if (which == 0) s.con = narrow_write(s.con, offset, value, size) & con_mask(l);
        if (which == 1) s.dat = narrow_write(s.dat, offset, value, size) & pin_mask(l.pins);
        if (which == 2) s.pup = narrow_write(s.pup, offset, value, size) & pin_mask(l.pins);
        signals_changed(port);
    } else {
        context_.diagnostics.warn("write to I/O port offset " + hex32(offset) + ": no register there");
    }
}

void Ports::signals_changed(Port port)
{
    if (port == Port::B) update_leds();
    if (port == Port::G) update_eint_lines();
}

void Ports::update_leds()
{
    for (unsigned led = 0; led < kLeds; ++led) {
        const unsigned pin = kLedPins[led];
        const bool lit = pin_mode(Port::B, pin) == PinMode::Output && !pin_level(Port::B, pin);
        if (lit == leds_[led]) continue;
        leds_[led] = lit;
        led_history_.push_back({context_.clock.cycles(), context_.clock.picoseconds(), led, lit});
    }
}

// PG0-PG7 in function 11 are EINT0-EINT7.
void Ports::update_eint_lines()
{
    for (unsigned line = 0; line < ExternalInterrupts::kLines; ++line)
        eint_.set_line(line, pin_config(Port::G, line) == 3, pin_level(Port::G, line));
}

}  // namespace ev40
