/*
 * Works out the signal on each I/O pin from the port's configuration register, its data latch and
 * the level a board part drives, computing it afresh on each query instead of storing it.
 * Configuration and data writes, like changes of a driven input, change the stored state first and
 * then go through one notifier, which brings the LEDs, touch plates and external interrupt lines
 * up to date for the port concerned. The LED states and their history are the only derived results
 * kept here.
 */
#include "devices/ports.h"

#include <iterator>
#include <string>

#include "core/bus.h"
#include "core/clock.h"
#include "core/state_io.h"

namespace ev40 {

namespace {
using namespace chip::PORTS;

// The inputs_ array in the class has the same 16 slots per port, so the two sizes have to change
// together.
constexpr unsigned kMostPins = 16;

// A port's configuration and data registers and its pins, from the chip's table: a pin's PCON
// field and its PDAT bit are the registers' fields in pin order.
struct PortLayout {
    RegisterFile::Name con, dat;
    unsigned pins;
    bool one_bit;                           // one configuration bit a pin: 0 output, 1 function
    chip::FieldName config[kMostPins]{};  // each pin's field of PCON
};

constexpr PortLayout layout_of(RegisterFile::Name con, RegisterFile::Name dat)
{
    const chip_registers::Register &c = chip_registers::PORTS.registers[con.index],
                                   &d = chip_registers::PORTS.registers[dat.index];
    // Only field 0 decides one_bit, so a port mixing two-bit and three-bit fields, such as F,
    // still counts as wide.
    PortLayout layout{con, dat, unsigned(d.field_count), c.fields[0].width == 1};
    for (size_t pin = 0; pin < c.field_count; ++pin) layout.config[pin] = {con, c.fields[pin].shift, c.fields[pin].width};
    return layout;
}

// Indexed by the Port enum's value, so the entries must stay in the order A to G.
constexpr PortLayout kPorts[] = {layout_of(PCONA, PDATA), layout_of(PCONB, PDATB), layout_of(PCONC, PDATC),
                                 layout_of(PCOND, PDATD), layout_of(PCONE, PDATE), layout_of(PCONF, PDATF),
                                 layout_of(PCONG, PDATG)};

// Checked at compile time because the code below uses one pin number both as the index of a PCON
// field and as the bit position in PDAT; a gap in PDAT's bits would make it read the wrong latch
// bit.
constexpr bool pins_in_order()
{
    for (const PortLayout& p : kPorts) {
        const chip_registers::Register &con = chip_registers::PORTS.registers[p.con.index],
                                       &dat = chip_registers::PORTS.registers[p.dat.index];
        if (con.field_count != dat.field_count || dat.field_count > kMostPins) return false;
        for (size_t pin = 0; pin < dat.field_count; ++pin)
            if (dat.fields[pin].shift != pin || (pin > 0 && con.fields[pin].shift <= con.fields[pin - 1].shift))
                return false;
    }
    return true;
}
static_assert(pins_in_order(), "each port's PCON and PDAT fields are its pins, in order");

const PortLayout& layout(Port port) { return kPorts[unsigned(port)]; }
// A wider configuration field starts alike on every port: input, output, then the functions.
constexpr uint32_t kInput = PCONC_PC0_INPUT, kOutput = PCONC_PC0_OUTPUT;

// The same value means different things by port width: 0 is an output on a one-bit port but an
// input on a wider one, and a one-bit port never reports Input.
PinMode mode_of(const PortLayout& layout, uint32_t config)
{
    if (layout.one_bit) return config ? PinMode::Function : PinMode::Output;
    return config == kInput ? PinMode::Input : config == kOutput ? PinMode::Output : PinMode::Function;
}

// The signal on a pin: an output's latch bit, else what drives it (high when nothing does).
bool level_of(const PortLayout& layout, uint32_t con, uint32_t dat, std::optional<bool> input, unsigned pin)
{
    if (mode_of(layout, layout.config[pin].get(con)) == PinMode::Output) return (dat >> pin) & 1;
    // Function pins come here as well as inputs, so an undriven function pin also reads high.
    return input.value_or(true);
}

constexpr chip::FieldName kLedPins[Ports::kLeds] = {PDATB_PB9, PDATB_PB10};
constexpr unsigned kPlatePins[] = {PDATE_PE4.shift, PDATE_PE5.shift, PDATE_PE6.shift, PDATE_PE7.shift};
}  // namespace

// eint_ is handed registers_, so registers_ must stay declared before it in the class.
Ports::Ports(DeviceContext context, InterruptController& interrupts)
    : context_(context), registers_(context.diagnostics, name(), chip_registers::PORTS), eint_(interrupts, registers_)
{
    declare_registers();
    reset();
}

// PUPx and SPUCR are stored; the configuration and data latches drive the board's signals.
void Ports::declare_registers()
{
    for (unsigned p = 0; p < std::size(kPorts); ++p) {
        const Port port = Port(p);
        const RegisterFile::Name con = kPorts[p].con, dat = kPorts[p].dat;
        registers_
            .on_write(con,
                      [this, port, con](uint32_t value) {
                          // The store comes first because signals_changed works from the register
                          // values, not from the value written.
                          registers_.store(con, value);
                          signals_changed(port);
                      })
            .on_read(dat, [this, port] { return read_dat(port); })
            .merges_into_stored(dat)
            .on_write(dat, [this, port, dat](uint32_t value) {
                registers_.store(dat, value);
                signals_changed(port);
            });
    }
    registers_.on_write(EXTINT, [this](uint32_t value) { eint_.write_extint(value); })
        .on_write(EXTINTPND, [this](uint32_t bits) { eint_.write_extintpnd(bits); });
}

// Driven inputs are forgotten too, so pins read as undriven until a board part drives them again.
// The interrupt lines come last, since they are derived from the registers and inputs cleared
// above.
void Ports::reset()
{
    registers_.reset();
    for (auto& port : inputs_) port.fill(std::nullopt);
    eint_.reset();
    leds_.fill(false);
    led_history_.clear();
    update_eint_lines();
}

uint32_t Ports::con(Port port) const { return registers_.value(layout(port).con); }
uint32_t Ports::dat(Port port) const { return registers_.value(layout(port).dat); }

uint32_t Ports::pin_config(Port port, unsigned pin) const
{
    return pin < layout(port).pins ? layout(port).config[pin].get(con(port)) : 0;
}

PinMode Ports::pin_mode(Port port, unsigned pin) const { return mode_of(layout(port), pin_config(port, pin)); }

bool Ports::pin_level(Port port, unsigned pin) const
{
    return level_of(layout(port), con(port), dat(port), inputs_[unsigned(port)][pin], pin);
}

// With pin 0 an output latched 1, pin 1 an input driven low and pin 2 an undriven input, the low
// three bits read 1 + 0 + 4 = 5. Bits above the port's last pin read 0.
uint32_t Ports::read_dat(Port port) const
{
    const PortLayout& l = layout(port);
    const uint32_t con = registers_.value(l.con), dat = registers_.value(l.dat);
    uint32_t value = 0;
    for (unsigned pin = 0; pin < l.pins; ++pin)
        value |= uint32_t(level_of(l, con, dat, inputs_[unsigned(port)][pin], pin)) << pin;
    return value;
}

void Ports::drive_input(Port port, unsigned pin, bool level)
{
    if (pin >= layout(port).pins) return;
    // The level is kept whatever the pin's mode; on an output it stays hidden behind the latch and
    // shows once the pin is reconfigured.
    inputs_[unsigned(port)][pin] = level;
    signals_changed(port);
}

void Ports::release_input(Port port, unsigned pin)
{
    if (pin >= layout(port).pins) return;
    inputs_[unsigned(port)][pin].reset();
    signals_changed(port);
}

// Bits keep their PDATE positions: with only PE4 and PE6 as outputs and a latch of 0xf0, the
// result is 0x50.
uint8_t Ports::plate_drive() const
{
    uint8_t drive = 0;
    for (unsigned pin : kPlatePins)
        if (pin_mode(Port::E, pin) == PinMode::Output) drive |= uint8_t(dat(Port::E) & (1u << pin));
    return drive;
}

// The 7-segment latch's bank select, nGCS1, is PB6's function.
bool Ports::ngcs1_selected() const { return pin_mode(Port::B, PCONB_PB6.shift) == PinMode::Function; }

bool Ports::uart0_pins_routed() const
{
    return pin_config(Port::E, PDATE_PE1.shift) == PCONE_PE1_FUNCTION1 &&
           pin_config(Port::E, PDATE_PE2.shift) == PCONE_PE2_FUNCTION1;
}

bool Ports::lcd_pins_routed() const
{
    for (unsigned pin = 0; pin < layout(Port::D).pins; ++pin)
        if (pin_config(Port::D, pin) != PCOND_PD0_FUNCTION1) return false;
    return true;
}

// Call this after the register or input has changed. The board's event goes out last, so its
// receivers find the LEDs and interrupt lines already updated.
void Ports::signals_changed(Port port)
{
    if (port == Port::B) update_leds();
    if (port == Port::E && plates_listener_) plates_listener_();
    if (port == Port::G) update_eint_lines();
    context_.bus.events().signals(chip_registers::PORTS.name);
}

void Ports::update_leds()
{
    for (unsigned led = 0; led < kLeds; ++led) {
        const unsigned pin = kLedPins[led].shift;
        const bool lit = pin_mode(Port::B, pin) == PinMode::Output && !pin_level(Port::B, pin);
        // Only real changes enter the history, so rewriting the same latch value adds nothing.
        // With both pins as outputs, a latch of 0x400 has PB9 low and PB10 high: LED 0 is lit and
        // LED 1 dark.
        if (lit == leds_[led]) continue;
        leds_[led] = lit;
        led_history_.push_back({context_.clock.cycles(), context_.clock.picoseconds(), led, lit});
    }
}

// PG0-PG7 in function 11 are EINT0-EINT7.
void Ports::update_eint_lines()
{
    for (unsigned line = 0; line < ExternalInterrupts::kLines; ++line)
        eint_.set_line(line, pin_config(Port::G, line) == PCONG_PG0_FUNCTION2, pin_level(Port::G, line));
}

void Ports::save(StateWriter& out) const
{
    out.begin(name());
    registers_.save(out);
    eint_.save(out);
    // Each slot is one byte: 0 undriven, 1 driven low, 2 driven high. All 16 slots of a port are
    // written, even those beyond its pins, and load must read them in the same order.
    for (const auto& port : inputs_)
        for (const std::optional<bool>& level : port) out.u8(level ? uint8_t(1 + *level) : 0);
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
    for (auto& port : inputs_)
        for (std::optional<bool>& level : port) {
            const uint8_t v = in.u8();
            if (v > 2) in.fail("pin input " + std::to_string(v));
            level = v ? std::optional<bool>(v == 2) : std::nullopt;
        }
    for (bool& lit : leds_) lit = in.boolean();
    // 21 matches one saved record: 8 + 8 + 4 + 1 bytes. The LEDs and their history are restored
    // directly, not through update_leds, so loading adds no change of its own.
    led_history_.resize(in.count(21));
    for (LedChange& c : led_history_) {
        c.cycle = in.not_after(in.u64(), context_.clock.cycles(), "LED change cycle");
        c.picoseconds = in.u64();
        c.led = in.below(kLeds, "LED");
        c.lit = in.boolean();
    }
    in.end();
}

}  // namespace ev40
