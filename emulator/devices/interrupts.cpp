/*
 * Collects the sources' requests in INTPND and derives the IRQ and FIQ lines from them. Devices
 * call request() for a one-time request or set_level() for one that lasts; the program clears and
 * masks through the registers. Pending bits pass the masks, then the mode bits split them between
 * FIQ (1) and IRQ (0). Changes go through set_pending(), which reports them, and must be followed
 * by update_irq(), which tells the listener when the outcome differs from last time.
 */
#include "devices/interrupts.h"

#include <iterator>

#include "core/board_events.h"
#include "core/bus.h"
#include "core/state_io.h"

namespace ev40 {

namespace {
using namespace chip::INTC;

constexpr int kHighestSource = int(chip::kInterruptSources) - 1;
}  // namespace

InterruptController::InterruptController(DeviceContext context)
    : events_(context.bus.events()), registers_(context.diagnostics, name(), chip_registers::INTC)
{
    declare_registers();
    reset();
}

// I_PSLV and I_PMST are stored; I_CSLV and I_CMST read their reset arrangement (see the header).
// INTPND changes only by the sources' requests and the clears.
void InterruptController::declare_registers()
{
    // I_ISPR shows one bit, the source that wins, while F_ISPR shows every unmasked FIQ source.
    // Each clear register affects only the sources its mode bits give it, so a bit written to the
    // wrong one does nothing.
    registers_
        .on_read(I_ISPR, [this] {
            const int source = highest_irq_source();
            return source < 0 ? 0u : chip::bit(Interrupt(source));
        })
        .on_read(F_ISPR, [this] { return unmasked_pending() & mode(); })
        // Write 1 to clear: I_ISPC the IRQ sources, F_ISPC the FIQ sources.
        .on_write(I_ISPC, [this](uint32_t bits) { clear_pending(bits & ~mode()); })
        .on_write(F_ISPC, [this](uint32_t bits) { clear_pending(bits & mode()); });
}

void InterruptController::reset()
{
    registers_.reset();
    levels_ = 0;
    // The last line states are kept until here, so a line that was up is seen to fall and the
    // listener hears of it.
    update_irq();
}

void InterruptController::report_pending(uint32_t before) const
{
    const uint32_t now = pending();
    if (before == now ||
        !(events_.listening(BoardEventKind::IrqRaised) || events_.listening(BoardEventKind::IrqCleared)))
        return;
    // Only bits that differ are told, from the highest source down. Going from 0b0011 to 0b0110
    // reports source 2 raised, then source 0 cleared, and nothing for source 1.
    for (int source = kHighestSource; source >= 0; --source) {
        const uint32_t b = chip::bit(Interrupt(source));
        if ((before ^ now) & b)
            events_.interrupt(now & b ? BoardEventKind::IrqRaised : BoardEventKind::IrqCleared, source_name(source));
    }
}

uint32_t InterruptController::unmasked_pending() const
{
    // The global bit masks everything at once; INTPND itself keeps its requests.
    if (registers_.test(INTMSK_GLOBAL)) return 0;
    return pending() & ~mask() & chip::kAllInterrupts;
}

bool InterruptController::irq_line() const { return !registers_.test(INTCON_I) && (unmasked_pending() & ~mode()) != 0; }

bool InterruptController::fiq_line() const { return !registers_.test(INTCON_F) && (unmasked_pending() & mode()) != 0; }

// Looks at the masks alone: it says whether a request could get through, not whether one is
// pending.
bool InterruptController::any_source_unmasked() const
{
    return !registers_.test(INTMSK_GLOBAL) && (~mask() & chip::kAllInterrupts) != 0;
}

// The highest-numbered source wins. FIQ sources are left out, and -1 means that no IRQ source is
// waiting.
int InterruptController::highest_irq_source() const
{
    const uint32_t candidates = unmasked_pending() & ~mode();
    for (int source = kHighestSource; source >= 0; --source)
        if (candidates & chip::bit(Interrupt(source))) return source;
    return -1;
}

uint32_t InterruptController::irq_vector() const
{
    if (registers_.value(INTCON_V) == INTCON_V_NON_VECTORED) return kNonVectoredIrq;
    const int source = highest_irq_source();
    // With no IRQ source waiting there is no source to name, so the common vector is used.
    return source < 0 ? kNonVectoredIrq : vector_of(Interrupt(source));
}

// Leaves the lines as they are: callers have to bring them up to date with update_irq().
void InterruptController::set_pending(uint32_t bits)
{
    const uint32_t before = pending();
    registers_.store(INTPND, bits);
    report_pending(before);
}

// Masked sources are recorded too, and take effect once unmasked.
void InterruptController::request(Interrupt source)
{
    set_pending(pending() | chip::bit(source));
    update_irq();
}

void InterruptController::set_level(Interrupt source, bool active)
{
    if (active) {
        levels_ |= chip::bit(source);
        set_pending(pending() | chip::bit(source));
    } else {
        // Ending the level does not withdraw the request: the pending bit stays until the program
        // clears it. While the level lasts, a clear leaves the bit set.
        levels_ &= ~chip::bit(source);
    }
    update_irq();
}

// A level source that is still active requests again at once.
void InterruptController::clear_pending(uint32_t bits) { set_pending(pending() & (~bits | levels_)); }

void InterruptController::write(uint32_t offset, uint32_t value, unsigned size)
{
    registers_.write(offset, value, size);
    // Masks, modes and INTCON all bear on the lines, so they are judged again after each write,
    // whichever register it was.
    update_irq();
}

void InterruptController::update_irq()
{
    const bool irq = irq_line(), fiq = fiq_line(), pending = request_pending();
    if (irq == last_irq_ && fiq == last_fiq_ && pending == last_pending_) return;
    if (irq != last_irq_ || fiq != last_fiq_) events_.signals(chip_registers::INTC.name);
    // Stored before the listener runs, so if it causes another update, that one compares with the
    // new state.
    last_irq_ = irq;
    last_fiq_ = fiq;
    last_pending_ = pending;
    if (lines_listener_) lines_listener_();
}

void InterruptController::save(StateWriter& out) const
{
    out.begin(name());
    registers_.save(out);
    out.u32(levels_);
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
    // Only bits that belong to an entry of the interrupt table are acceptable as levels.
    levels_ = in.bits_within(in.u32(), (1u << std::size(chip::kInterrupts)) - 1, "active level sources");
    last_irq_ = in.boolean();
    last_fiq_ = in.boolean();
    last_pending_ = in.boolean();
    in.end();
}

}  // namespace ev40
