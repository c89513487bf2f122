/*
 * Runs the serial port as three phases served by a single scheduler event, which ends a transfer
 * when the phase is Shifting and starts the next one when it is Interval. Setting SIOCON's start
 * bit begins a transfer directly, while in a DMA mode an access of SIODAT takes the standing
 * request and, with the port idle, begins the interval. When a transfer ends, the mode decides
 * whether an interrupt, a DMA request or nothing follows.
 */
#include "devices/sio.h"

#include <algorithm>

#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/interrupts.h"

namespace ev40 {

namespace {
using namespace chip::SIO;

constexpr uint64_t kBits = 8;
constexpr uint64_t kIntervalCycles = 4;  // per ITVCNT step
constexpr int kEventPriority = 10;
// The longer of an interval at its largest count and a transfer at the slowest prescaler.
constexpr uint64_t kLongestWait = std::max(kIntervalCycles * (uint64_t(ITVCNT_COUNT.max()) + 1),
                                           kBits * 2 * (uint64_t(SBRDR_PRESCALER.max()) + 1));
}  // namespace

Sio::Sio(DeviceContext context, InterruptController& interrupts)
    : context_(context), interrupts_(interrupts), registers_(context.diagnostics, name(), chip_registers::SIO),
      event_("SIO transfer", kEventPriority, [this](uint64_t) { event_due(); })
{
    declare_registers();
}

void Sio::declare_registers()
{
    registers_.on_write(SIOCON, [this](uint32_t value) { write_siocon(value); })
        .on_read(SIODAT, [this] { return read_siodat(); })
        .read_changes_state(SIODAT)
        .on_write(SIODAT, [this](uint32_t value) { write_siodat(value); });
}

void Sio::reset()
{
    // A pending event left in place would fire after the reset and end a transfer that no longer
    // exists.
    context_.scheduler.cancel(event_);
    registers_.reset();
    phase_ = Phase::Idle;
    dma_ready_ = false;
}

// A prescaler of 4 gives 8 * 2 * 5 = 80 cycles.
uint64_t Sio::transfer_cycles() const { return kBits * 2 * (uint64_t(registers_.value(SBRDR_PRESCALER)) + 1); }

// The comparison relies on the two DMA modes having the field's highest values, 2 and 3.
bool Sio::dma_mode() const { return registers_.value(SIOCON_MODE) >= SIOCON_MODE_BDMA0; }

void Sio::write_siocon(uint32_t value)
{
    // Taken before the store, because the first request below is raised only on a change into a
    // DMA mode.
    const bool was_dma = dma_mode();
    // The start bit is stored from the phase, not from the value written, so a program cannot
    // clear it during a transfer; start() sets it.
    registers_.store(SIOCON, SIOCON_START.set(value, phase_ == Phase::Shifting));
    if (SIOCON_START.test(value) && phase_ != Phase::Shifting) start();
    if (!was_dma && dma_mode() && phase_ == Phase::Idle && registers_.test(SIOCON_TXRX)) {
        dma_ready_ = true;  // the first byte to send
        dma_request_changed();
    }
}

// A DMA mode's unit: the access of SIODAT takes the request.
uint32_t Sio::read_siodat()
{
    const uint32_t value = registers_.value(SIODAT);
    if (dma_mode() && dma_ready_) unit_taken();
    return value;
}

void Sio::write_siodat(uint32_t value)
{
    registers_.store(SIODAT, value);
    if (dma_mode() && dma_ready_) unit_taken();
}

void Sio::unit_taken()
{
    dma_ready_ = false;
    // A request can still stand while a transfer started by the start bit is shifting. Taking it
    // then only clears it, since the event is in use for the end of that transfer.
    if (phase_ != Phase::Idle) return;
    phase_ = Phase::Interval;
    context_.scheduler.schedule_in(event_, kIntervalCycles * (uint64_t(registers_.value(ITVCNT_COUNT)) + 1));
}

void Sio::start()
{
    // The start bit may arrive during the interval, whose event is still pending.
    context_.scheduler.cancel(event_);
    phase_ = Phase::Shifting;
    registers_.store(SIOCON, SIOCON_START.set(registers_.value(SIOCON), 1));
    if (registers_.test(SIOCON_CLKSRC)) {
        if (!clock_said_)
            context_.diagnostics.warn("SIO: a transfer on the external clock, which nothing drives on this board: it "
                                      "never ends");
        clock_said_ = true;
        // With no event scheduled the phase stays Shifting, and further start bits are ignored,
        // until a reset or a loaded state.
        return;
    }
    context_.scheduler.schedule_in(event_, transfer_cycles());
}

void Sio::event_due()
{
    if (phase_ == Phase::Interval) return start();
    // Idle must be set before the request is raised: unit_taken() begins the next interval only
    // from Idle.
    phase_ = Phase::Idle;
    registers_.store(SIOCON, SIOCON_START.set(registers_.value(SIOCON), 0));
    registers_.store(SIODAT, kUndrivenByte);
    const uint32_t mode = registers_.value(SIOCON_MODE);
    if (mode == SIOCON_MODE_INTERRUPT) {
        interrupts_.request(Interrupt::SIO);
    } else if (dma_mode()) {
        dma_ready_ = true;
        dma_request_changed();
    }
}

bool Sio::dma_requesting(unsigned channel) const
{
    return dma_ready_ && registers_.value(SIOCON_MODE) == (channel == 0 ? SIOCON_MODE_BDMA0 : SIOCON_MODE_BDMA1);
}

void Sio::dma_terminal_count(unsigned channel)
{
    const chip::FieldName bit = channel == 0 ? DCNTZ_BDMA0 : DCNTZ_BDMA1;
    // The OR keeps the bit the other channel may have set.
    registers_.store(DCNTZ, registers_.value(DCNTZ) | bit.mask());
}

uint64_t Sio::dma_request_stable_until() const
{
    // The request can change when the event fires, so one due at cycle 500 gives 499. With no
    // event pending, time alone does not change it.
    return phase_ == Phase::Idle || !event_.scheduled() ? UINT64_MAX : event_.when() - 1;
}

// SIOCON's start bit changes at the end of a transfer; a read of SIODAT may take the DMA's
// request, so it is not predicted.
std::optional<PredictedRead> Sio::predict(uint32_t offset, unsigned size, uint64_t cycle) const
{
    const uint64_t until = phase_ == Phase::Shifting && event_.scheduled() ? event_.when() - 1 : UINT64_MAX;
    return registers_.predict_held(offset, size, cycle, until);
}

void Sio::save(StateWriter& out) const
{
    out.begin(name());
    registers_.save(out);
    out.event(event_);
    out.u32(uint32_t(phase_));
    out.boolean(dma_ready_);
    out.end();
}

void Sio::load(StateReader& in)
{
    in.begin(name());
    registers_.load(in);
    // The phase is read only after the event, so the limit has to cover both kinds of wait.
    in.event(event_, context_.scheduler, kLongestWait);
    phase_ = Phase(in.below(3, "SIO phase"));
    dma_ready_ = in.boolean();
    in.end();
}

}  // namespace ev40
