/*
 * Holds the port latches and derives pin levels and board signals from them. state_ keeps each
 * port's configuration, output latch and externally driven inputs. The register handlers,
 * drive_input() and release_input() change it and then call signals_changed(), which brings the
 * LEDs (port B) and the external interrupt lines (port G) up to date; other signals are worked out
 * from state_ when asked. reset() and load() bypass signals_changed() and therefore set the
 * derived state themselves.
 */
#include "devices/ports.h"

#include <string>

#include "core/clock.h"
#include "core/state_io.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
enum class ConStyle : uint8_t { OneBit, TwoBits, PortF };

struct Layout {
    const char* name;
    unsigned pins;
    ConStyle style;
};

constexpr unsigned kLedPins[Ports::kLeds] = {9, 10};
constexpr unsigned kNgcs1Pin = 6;

// Each port's pin count and the layout of its PCON (registers PCONx, PDATx, PUPx).
constexpr Layout kLayouts[] = {
    {"A", 10, ConStyle::OneBit}, {"B", 11, ConStyle::OneBit}, {"C", 16, ConStyle::TwoBits},
    {"D", 8, ConStyle::TwoBits}, {"E", 9, ConStyle::TwoBits},  {"F", 9, ConStyle::PortF},
    {"G", 8, ConStyle::TwoBits},
};

std::string port_register(const char* kind, const Layout& l) { return std::string(kind) + l.name; }

// The enum value is the index, so the table has to keep the order of Port, A to G.
const Layout& layout(Port port) { return kLayouts[unsigned(port)]; }
}  // namespace

Ports::Ports(DeviceContext context, InterruptController& interrupts)
    : context_(context), registers_(context.diagnostics, name(), chip_registers::PORTS), eint_(interrupts)
{
    declare_registers();
    reset();
}

// PUPx and SPUCR are stored; the configuration and data latches drive the board's signals.
void Ports::declare_registers()
{
    for (unsigned p = 0; p < state_.size(); ++p) {
        const Port port = Port(p);
        const std::string con = port_register("PCON", kLayouts[p]), dat = port_register("PDAT", kLayouts[p]);
        // PDATx has two views: a read gives the pin levels through read_dat(), while merges_into
        // hands out the output latch, which the levels on input pins never alter.
        registers_.on_read(con.c_str(), [this, port] { return state_[unsigned(port)].con; })
            .on_write(con.c_str(), [this, port](uint32_t value) {
                state_[unsigned(port)].con = value;
                signals_changed(port);
            })
            .on_read(dat.c_str(), [this, port] { return read_dat(port); })
            .merges_into(dat.c_str(), [this, port] { return state_[unsigned(port)].dat; })
            .on_write(dat.c_str(), [this, port](uint32_t value) {
                state_[unsigned(port)].dat = value;
                signals_changed(port);
            });
    }
    registers_.on_read("EXTINT", [this] { return eint_.extint(); })
        .on_write("EXTINT", [this](uint32_t value) { eint_.write_extint(value); })
        .on_read("EXTINTPND", [this] { return eint_.extintpnd(); })
        .on_write("EXTINTPND", [this](uint32_t bits) { eint_.write_extintpnd(bits); });
}

void Ports::reset()
{
    registers_.reset();
    for (unsigned p = 0; p < state_.size(); ++p) {
        // The live configuration is in state_, not in the register file, so its reset value has to
        // be copied over.
        state_[p].con = registers_.reset_value(registers_.offset_of(port_register("PCON", kLayouts[p]).c_str()));
        state_[p].dat = 0;
        // An empty entry means that nothing drives the pin, which is different from a pin driven
        // high although both read 1.
        state_[p].input.fill(std::nullopt);
    }
    eint_.reset();
    leds_.fill(false);
    led_history_.clear();
    // Comes last because it passes on the port G configuration and inputs reset above, and eint_
    // must already be reset to receive them.
    update_eint_lines();
}

uint32_t Ports::pin_config(Port port, unsigned pin) const
{
    const Layout& l = layout(port);
    const uint32_t c = state_[unsigned(port)].con;
    switch (l.style) {
    case ConStyle::OneBit: return field(c, pin, 1);
    case ConStyle::TwoBits: return field(c, 2 * pin, 2);
    // Port F's fields change width at pin 5: PF4 is bits 9 to 8, PF5 bits 12 to 10 and PF8 bits 21
    // to 19.
    case ConStyle::PortF: return pin < 5 ? field(c, 2 * pin, 2) : field(c, 10 + 3 * (pin - 5), 3);
    }
    return 0;
}

// Ports A and B have no input mode, as their single bit chooses between output and function.
// Elsewhere every value above 1 counts as a function: 2 and 3 in a two-bit field, 2 to 7 for PF5
// to PF8.
PinMode Ports::pin_mode(Port port, unsigned pin) const
{
    const uint32_t c = pin_config(port, pin);
    if (layout(port).style == ConStyle::OneBit) return c ? PinMode::Function : PinMode::Output;
    return c == 0 ? PinMode::Input : c == 1 ? PinMode::Output : PinMode::Function;
}

// An output pin shows its latch even if a board part drives it. The driven level stays stored and
// shows again once the pin stops being an output.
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
    // Bits beyond the port's pins stay 0: port E with nine undriven inputs reads 0x1ff.
    for (unsigned pin = 0; pin < l.pins; ++pin) value |= uint32_t(pin_level(port, pin)) << pin;
    return value;
}

void Ports::drive_input(Port port, unsigned pin, bool level)
{
    // A pin the port does not have is ignored, such as pin 9 of port G, which has eight.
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

void Ports::signals_changed(Port port)
{
    if (port == Port::B) update_leds();
    if (port == Port::G) update_eint_lines();
}

void Ports::update_leds()
{
    for (unsigned led = 0; led < kLeds; ++led) {
        const unsigned pin = kLedPins[led];
        // The LEDs are active low and need the pin to be an output: PB9 as output with latch bit 0
        // is lit, and switching it to its function turns it off.
        const bool lit = pin_mode(Port::B, pin) == PinMode::Output && !pin_level(Port::B, pin);
        // Only a change enters the history, so rewriting PDATB with the same LED bits adds
        // nothing.
        if (lit == leds_[led]) continue;
        leds_[led] = lit;
        led_history_.push_back({context_.clock.cycles(), context_.clock.picoseconds(), led, lit});
    }
}

// PG0-PG7 in function 11 are EINT0-EINT7.
void Ports::update_eint_lines()
{
    // Each line is passed on with its routing and its level whenever port G changes, including
    // lines whose state is the same as before.
    for (unsigned line = 0; line < ExternalInterrupts::kLines; ++line)
        eint_.set_line(line, pin_config(Port::G, line) == 3, pin_level(Port::G, line));
}

void Ports::save(StateWriter& out) const
{
    out.begin(name());
    registers_.save(out);
    eint_.save(out);
    for (const PortState& p : state_) {
        out.u32(p.con);
        out.u32(p.dat);
        // Three states in one byte: 0 undriven, 1 driven low, 2 driven high. load() rejects larger
        // values.
        for (const std::optional<bool>& level : p.input) out.u8(level ? uint8_t(1 + *level) : 0);
    }
    for (bool lit : leds_) out.boolean(lit);
    out.u32(uint32_t(led_history_.size()));
    for (const LedChange& c : led_history_) {
        out.u64(c.cycle);
        out.u64(c.picoseconds);
        out.u32(c.led);
        out.boolean(c.lit);
    }
    out.end();
}

void Ports::load(StateReader& in)
{
    in.begin(name());
    registers_.load(in);
    eint_.load(in);
    for (PortState& p : state_) {
        // Set directly, without signals_changed(): the LEDs and their history are read back below,
        // and recomputing them here could add an entry that never happened.
        p.con = in.u32();
        p.dat = in.u32();
        for (std::optional<bool>& level : p.input) {
            const uint8_t v = in.u8();
            if (v > 2) in.fail("pin input " + std::to_string(v));
            level = v ? std::optional<bool>(v == 2) : std::nullopt;
        }
    }
    for (bool& lit : leds_) lit = in.boolean();
    led_history_.resize(in.count(21));
    for (LedChange& c : led_history_) {
        c.cycle = in.u64();
        c.picoseconds = in.u64();
        c.led = in.below(kLeds, "LED");
        c.lit = in.boolean();
    }
    in.end();
}

}  // namespace ev40
