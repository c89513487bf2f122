#include "devices/interrupts.h"

#include <array>

#include "core/state_io.h"

namespace ev40 {

namespace {
// Vector address per source bit, 0 (ADC) to 25 (EINT0).
constexpr std::array<uint32_t, 26> kVectors = {
    0xc0, 0xa0, 0x94, 0x90, 0x8c, 0x88, 0x84, 0x80,  // ADC RTC UTXD1 UTXD0 SIO IIC URXD1 URXD0
    0x74, 0x70, 0x6c, 0x68, 0x64, 0x60, 0x54, 0x50,  // TIMER5..TIMER0 UERR01 WDT
    0x4c, 0x48, 0x44, 0x40, 0x34, 0x30, 0x2c, 0x28,  // BDMA1 BDMA0 ZDMA1 ZDMA0 TICK EINT4567 EINT3 EINT2
    0x24, 0x20,                                      // EINT1 EINT0
};
}  // namespace

InterruptController::InterruptController(DeviceContext context)
    : registers_(context.diagnostics, name(), chip_registers::INTC)
{
    declare_registers();
    reset();
}

// I_PSLV and I_PMST are stored; I_CSLV and I_CMST read their reset arrangement (see the header).
void InterruptController::declare_registers()
{
    registers_.on_read("INTCON", [this] { return intcon_; })
        .on_write("INTCON", [this](uint32_t value) { intcon_ = value; })
        .on_read("INTPND", [this] { return intpnd_; })
        .on_read("INTMOD", [this] { return intmod_; })
        .on_write("INTMOD", [this](uint32_t value) { intmod_ = value; })
        .on_read("INTMSK", [this] { return intmsk_; })
        .on_write("INTMSK", [this](uint32_t value) { intmsk_ = value; })
        .on_read("I_ISPR", [this] {
            const int source = highest_irq_source();
            return source < 0 ? 0u : 1u << source;
        })
        .on_read("F_ISPR", [this] { return unmasked_pending() & intmod_; })
        // Write 1 to clear: I_ISPC the IRQ sources, F_ISPC the FIQ sources.
        .on_write("I_ISPC", [this](uint32_t bits) { clear_pending(bits & ~intmod_); })
        .on_write("F_ISPC", [this](uint32_t bits) { clear_pending(bits & intmod_); });
}

void InterruptController::reset()
{
    registers_.reset();
    intcon_ = registers_.reset_value(kIntcon);
    intpnd_ = registers_.reset_value(kIntpnd);
    intmod_ = registers_.reset_value(kIntmod);
    intmsk_ = registers_.reset_value(kIntmsk);
    levels_ = 0;
    update_irq();
}

uint32_t InterruptController::vector_of(IrqSource source) { return kVectors[unsigned(source)]; }

uint32_t InterruptController::unmasked_pending() const
{
    if (intmsk_ & kGlobalMask) return 0;
    return intpnd_ & ~intmsk_ & kSources;
}

bool InterruptController::irq_line() const
{
    return !(intcon_ & kIntconIrqOff) && (unmasked_pending() & ~intmod_) != 0;
}

bool InterruptController::fiq_line() const
{
    return !(intcon_ & kIntconFiqOff) && (unmasked_pending() & intmod_) != 0;
}

bool InterruptController::any_source_unmasked() const
{
    return !(intmsk_ & kGlobalMask) && (~intmsk_ & kSources) != 0;
}

int InterruptController::highest_irq_source() const
{
    const uint32_t candidates = unmasked_pending() & ~intmod_;
    for (int bit = 25; bit >= 0; --bit)
        if (candidates & (1u << bit)) return bit;
    return -1;
}

uint32_t InterruptController::irq_vector() const
{
    if (intcon_ & kIntconNonVectored) return kNonVectoredIrq;
    const int source = highest_irq_source();
    return source < 0 ? kNonVectoredIrq : kVectors[unsigned(source)];
}

void InterruptController::request(IrqSource source)
{
    intpnd_ |= source_bit(source);
    update_irq();
}

void InterruptController::set_level(IrqSource source, bool active)
{
    if (active) {
        levels_ |= source_bit(source);
        intpnd_ |= source_bit(source);
    } else {
        levels_ &= ~source_bit(source);
    }
    update_irq();
}

void InterruptController::clear_pending(uint32_t bits)
{
    // A level source that is still active requests again at once.
    intpnd_ &= ~bits | levels_;
}

void InterruptController::write(uint32_t offset, uint32_t value, unsigned size)
{
    registers_.write(offset, value, size);
    update_irq();
}

void InterruptController::update_irq()
{
    const bool irq = irq_line(), fiq = fiq_line(), pending = request_pending();
    if (irq == last_irq_ && fiq == last_fiq_ && pending == last_pending_) return;
    last_irq_ = irq;
    last_fiq_ = fiq;
    last_pending_ = pending;
    if (lines_listener_) lines_listener_();
}

void InterruptController::save(StateWriter& out) const
{
    out.begin(name());
    registers_.save(out);
    for (uint32_t v : {intcon_, intpnd_, intmod_, intmsk_, levels_}) out.u32(v);
    out.boolean(last_irq_);
    out.boolean(last_fiq_);
    out.boolean(last_pending_);
    out.end();
}

// The lines as they were: nobody is told of a change, since the state had them so.
void InterruptController::load(StateReader& in)
{
    in.begin(name());
    registers_.load(in);
    for (uint32_t* v : {&intcon_, &intpnd_, &intmod_, &intmsk_, &levels_}) *v = in.u32();
    last_irq_ = in.boolean();
    last_fiq_ = in.boolean();
    last_pending_ = in.boolean();
    in.end();
}

}  // namespace ev40
