#include "devices/interrupts.h"

#include <array>

#include "core/diagnostics.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
constexpr uint32_t kIntconReset = 0x7;  // non-vectored, both lines off
constexpr uint32_t kIntmskReset = 0x07ffffff;
constexpr uint32_t kPslvReset = 0x1b1b1b1b;
constexpr uint32_t kPmstReset = 0x1f1b;
constexpr uint32_t kPmstBits = 0x1fff;

// Vector address per source bit, 0 (ADC) to 25 (EINT0).
constexpr std::array<uint32_t, 26> kVectors = {
    0xc0, 0xa0, 0x94, 0x90, 0x8c, 0x88, 0x84, 0x80,  // ADC RTC UTXD1 UTXD0 SIO IIC URXD1 URXD0
    0x74, 0x70, 0x6c, 0x68, 0x64, 0x60, 0x54, 0x50,  // TIMER5..TIMER0 UERR01 WDT
    0x4c, 0x48, 0x44, 0x40, 0x34, 0x30, 0x2c, 0x28,  // BDMA1 BDMA0 ZDMA1 ZDMA0 TICK EINT4567 EINT3 EINT2
    0x24, 0x20,                                      // EINT1 EINT0
};
}  // namespace

InterruptController::InterruptController(DeviceContext context) : context_(context) { reset(); }

void InterruptController::reset()
{
    intcon_ = kIntconReset;
    intpnd_ = 0;
    intmod_ = 0;
    intmsk_ = kIntmskReset;
    i_pslv_ = kPslvReset;
    i_pmst_ = kPmstReset;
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

uint32_t InterruptController::register_value(uint32_t offset) const
{
    switch (offset) {
    case kIntcon: return intcon_;
    case kIntpnd: return intpnd_;
    case kIntmod: return intmod_;
    case kIntmsk: return intmsk_;
    case kIPslv: return i_pslv_;
    case kIPmst: return i_pmst_;
    case kICslv: return kPslvReset;
    case kICmst: return kPmstReset & 0xff;
    case kIIspr: {
        const int source = highest_irq_source();
        return source < 0 ? 0 : 1u << source;
    }
    case kFIspr: return unmasked_pending() & intmod_;
    default: return 0;
    }
}

uint32_t InterruptController::read(uint32_t offset, unsigned size)
{
    const uint32_t reg = word_offset(offset);
    switch (reg) {
    case kIIspc:
    case kFIspc:
        context_.diagnostics.warn(std::string("read of the write-only ") + (reg == kIIspc ? "I_ISPC" : "F_ISPC"));
        return 0;
    case kIntcon: case kIntpnd: case kIntmod: case kIntmsk: case kIPslv: case kIPmst:
    case kICslv: case kICmst: case kIIspr: case kFIspr:
        return narrow_read(register_value(reg), offset, size);
    default:
        context_.diagnostics.warn("read of interrupt controller offset " + hex32(offset) + ": no register there");
        return 0;
    }
}

void InterruptController::write(uint32_t offset, uint32_t value, unsigned size)
{
    const uint32_t reg = word_offset(offset);
    value = narrow_write(register_value(reg), offset, value, size);
    switch (reg) {
    case kIntcon: intcon_ = value & 0x7; break;
    case kIntmod: intmod_ = value & kSources; break;
    case kIntmsk: intmsk_ = value & (kSources | kGlobalMask); break;
    case kIPslv: i_pslv_ = value; break;
    case kIPmst: i_pmst_ = value & kPmstBits; break;
    // Write 1 to clear: I_ISPC the IRQ sources, F_ISPC the FIQ sources.
    case kIIspc: clear_pending(value & kSources & ~intmod_); break;
    case kFIspc: clear_pending(value & kSources & intmod_); break;
    case kIntpnd: case kICslv: case kICmst: case kIIspr: case kFIspr:
        context_.diagnostics.warn("write of " + hex32(value) + " to a read-only interrupt controller register (offset " +
                                  hex32(offset) + ")");
        break;
    default:
        context_.diagnostics.warn("write to interrupt controller offset " + hex32(offset) + ": no register there");
        break;
    }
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

}  // namespace ev40
