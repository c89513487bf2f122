/*
 * Moves data between memory and the peripherals for two channels, one unit per request, driven by
 * scheduler events. Enabling a channel through BDICNT loads its current registers; request_changed
 * then schedules a unit whenever the selected source asks. When the event fires, unit_due does the
 * accesses through move_unit, which calls finish once the count is used up, and then looks for the
 * next request. moving_ says that an event is pending and guards against scheduling a second one,
 * while state_ only feeds BDCON's status. Bdma itself just splits an offset into channel and
 * register and passes calls on.
 */
#include "devices/bdma.h"

#include <algorithm>
#include <string>

#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/channel_offset.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
using namespace chip::BDMA;

// BDCON: what a write keeps besides its command.
constexpr uint32_t kConKept = BDCON_QDS.mask() | BDCON_INT.mask();
constexpr uint32_t kAddressMask = BDISRC_ADDR.mask();
constexpr uint32_t kCountMask = BDICNT_CNT.mask();
constexpr uint32_t kIntsAtTerminalCount = 2;  // INTS 1x
constexpr uint32_t kTdmReserved = 0;
constexpr uint32_t kAccessLatency = 2;  // as ZDMA's accesses
constexpr int kEventPriority = 10;
// A word unit: its read and its write of two half-words each.
constexpr uint64_t kLongestUnit = 2 * (kAccessLatency + 2);

// Addresses wrap within the 28 address bits: a half-word decrement from 0 gives 0x0ffffffe. A
// direction that is neither increment nor decrement leaves the address alone. Destinations pass
// through here too, so BDIDES's direction must use BDISRC's encoding.
uint32_t moved(uint32_t address, uint32_t direction, uint32_t bytes)
{
    if (direction == BDISRC_DAL_INCREMENT) return (address + bytes) & kAddressMask;
    if (direction == BDISRC_DAL_DECREMENT) return (address - bytes) & kAddressMask;
    return address;
}

}  // namespace

BdmaChannel::BdmaChannel(DeviceContext context, const chip_registers::Block& block, unsigned number)
    : context_(context), name_(block.name), number_(number), registers_(context.diagnostics, block.name, block),
      unit_event_(std::string(block.name) + " unit", kEventPriority, [this](uint64_t) { unit_due(); })
{
    declare_registers();
}

// BDISRC, BDIDES and BDICNT are stored as written; the current registers hold the addresses and
// the count reached, and show the initial ones' other bits above them.
void BdmaChannel::declare_registers()
{
    registers_.on_read(BDCON, [this] { return bdcon(); })
        .on_write(BDCON,
                  [this](uint32_t value) {
                      // The command and status bits are dropped here, so the command reads back as
                      // 00 and bdcon() supplies the status from state_.
                      registers_.store(BDCON, value & kConKept);
                      const uint32_t cmd = BDCON_CMD.get(value);
                      if (cmd == BDCON_CMD_CANCEL) {
                          context_.scheduler.cancel(unit_event_);
                          if (moving_) moving_changed(false);
                          state_ = State::Ready;
                          // With the enable bit cleared, the next write that sets it counts as a
                          // fresh enable and reloads the current registers.
                          registers_.store(BDICNT, BDICNT_EN.set(registers_.value(BDICNT), 0));
                      } else if (cmd != BDCON_CMD_NONE) {
                          context_.diagnostics.warn(std::string(name_) + ": BDCON command " + std::to_string(cmd) +
                                                    " is reserved (a channel starts on its source's requests)");
                      }
                  })
        .on_write(BDICNT, [this](uint32_t value) { write_bdicnt(value); })
        .on_read(BDCSRC, [this] { return (registers_.value(BDISRC) & ~kAddressMask) | registers_.value(BDCSRC); })
        .on_read(BDCDES, [this] { return (registers_.value(BDIDES) & ~kAddressMask) | registers_.value(BDCDES); })
        .on_read(BDCCNT, [this] { return (registers_.value(BDICNT) & ~kCountMask) | registers_.value(BDCCNT); });
}

void BdmaChannel::reset()
{
    // The event has to go along with moving_, or a unit scheduled before the reset would still
    // complete after it. The sources, the interrupt callback and modes_said_ survive a reset.
    context_.scheduler.cancel(unit_event_);
    registers_.reset();
    state_ = State::Ready;
    moving_ = false;
    faulted_ = false;
}

uint32_t BdmaChannel::bdcon() const
{
    const uint32_t status = state_ == State::TerminalCount ? BDCON_STE_TERMINAL_COUNT
                            : state_ == State::Running     ? BDCON_STE_BUSY
                                                           : BDCON_STE_READY;
    return registers_.value(BDCON) | BDCON_STE.put(status);
}

uint32_t BdmaChannel::unit_bytes() const
{
    // Both remaining codes, 00 and 11, count as a byte, so the result is a power of two that
    // callers can use as an alignment mask.
    const uint32_t size = registers_.value(BDISRC_DST);
    return size == BDISRC_DST_HALFWORD ? 2 : size == BDISRC_DST_WORD ? 4 : 1;
}

uint32_t BdmaChannel::read(uint32_t offset, unsigned size) { return registers_.read(offset, size); }

void BdmaChannel::write(uint32_t offset, uint32_t value, unsigned size) { registers_.write(offset, value, size); }

// Setting the enable bit loads the current registers; clearing it stops the channel.
void BdmaChannel::write_bdicnt(uint32_t value)
{
    // Read before the store below, because only the change of the enable bit matters. Rewriting
    // BDICNT with the bit still set leaves the current addresses and count as they are.
    const bool was_enabled = registers_.test(BDICNT_EN);
    registers_.store(BDICNT, value);
    if (!was_enabled && BDICNT_EN.test(value)) {
        load_current();
        // Comes after load_current, since the check of the count reads BDCCNT.
        check_modes();
        if (context_.bus.cache().on()) warn_of_cached_destination();
    } else if (was_enabled && !BDICNT_EN.test(value)) {
        context_.scheduler.cancel(unit_event_);
        if (moving_) moving_changed(false);
        state_ = State::Ready;
    }
    // Needed on enabling: a source that is already asking may not announce a change again.
    request_changed();
}

void BdmaChannel::load_current()
{
    // Only the address and count bits are stored, because the read handlers OR in the upper bits
    // of the initial registers. Clearing faulted_ gives each new or reloaded transfer a fresh try
    // at its accesses.
    registers_.store(BDCSRC, registers_.value(BDISRC) & kAddressMask);
    registers_.store(BDCDES, registers_.value(BDIDES) & kAddressMask);
    registers_.store(BDCCNT, registers_.value(BDICNT) & kCountMask);
    faulted_ = false;
}

void BdmaChannel::check_modes()
{
    // One warning per channel object, naming just the first problem found in the order below.
    if (modes_said_) return;
    std::string problem;
    if (registers_.value(BDIDES_TDM) == kTdmReserved) problem = "a reserved transfer direction (BDIDES 00): nothing moves";
    else if (registers_.value(BDICNT_TMD) != BDICNT_TMD_UNIT) problem = "a reserved transfer mode (BDICNT's TMD): moved a unit per request";
    else if (registers_.value(BDICNT_QSC) == BDICNT_QSC_IIS) problem = "IIS as its request source, which ev40 does not model: it never asks";
    else if (registers_.value(BDCCNT) % unit_bytes()) problem = "a count that is not a multiple of its unit";
    if (problem.empty()) return;
    modes_said_ = true;
    context_.diagnostics.warn(std::string(name_) + ": BDICNT " + hex32(registers_.value(BDICNT)) + " selects " + problem);
}

// The bridge DMA writes memory behind the cache as ZDMA does: what a program then reads
// through lines the cache holds is what they held before.
void BdmaChannel::warn_of_cached_destination() const
{
    // Works out the lowest address and the length the transfer covers. A count of 16 in words
    // makes 4 units and a span of 12; decrementing from 0x0c000100 the range starts at 0x0c0000f4
    // and has 16 bytes. A fixed destination covers a single unit however long the count.
    const uint32_t size = unit_bytes(), first = registers_.value(BDCDES) & ~(size - 1);
    const uint32_t units = std::max<uint32_t>(1, registers_.value(BDCCNT) / size), span = (units - 1) * size;
    const uint32_t dir = registers_.value(BDIDES_DAL);
    const uint32_t low = dir == BDIDES_DAL_DECREMENT ? (first - span) & kAddressMask : first;
    const uint32_t bytes = dir == BDIDES_DAL_INCREMENT || dir == BDIDES_DAL_DECREMENT ? span + size : size;
    context_.bus.cache().note_master_write(name_, low, bytes, context_.diagnostics);
}

bool BdmaChannel::armed() const
{
    return registers_.test(BDICNT_EN) && registers_.value(BDCCNT) > 0 && registers_.value(BDIDES_TDM) != kTdmReserved;
}

// QSC's two bits index the four entries directly. The result may be null, which callers treat as a
// source that never asks.
DmaRequester* BdmaChannel::source() const { return sources_[registers_.value(BDICNT_QSC)]; }

bool BdmaChannel::writes_memory() const { return armed() && context_.bus.in_ram(registers_.value(BDCDES), 1); }

// May be called at any time: it does nothing while a unit is pending or when the channel or its
// source is not ready.
void BdmaChannel::request_changed()
{
    if (moving_ || !armed() || !source() || !source()->dma_requesting(number_)) return;
    // A byte gives 1 / 2 = 0 half-words but still takes a whole bus access, hence the minimum of
    // 1. A word gives 2, so the delay is 2 * (2 + 2) = 8 cycles.
    const uint32_t half_words = std::max<uint32_t>(1, unit_bytes() / 2);
    context_.scheduler.schedule_in(unit_event_, 2 * (kAccessLatency + half_words));
    moving_changed(true);
}

// A unit whose request has gone by its end moves nothing.
void BdmaChannel::unit_due()
{
    // The request is tested again because it may have been withdrawn since the unit was scheduled.
    // moving_ stays true during move_unit, so a source that calls request_changed from there
    // cannot schedule a unit early.
    if (armed() && source() && source()->dma_requesting(number_)) move_unit();
    // Set directly, without a signal, so that request_changed can pass its guard. Between
    // back-to-back units the busy line therefore shows no gap.
    moving_ = false;
    request_changed();
    if (!moving_) moving_changed(false);  // else the next unit follows at once
}

// The busy line of the logic analyzer follows moving_.
void BdmaChannel::moving_changed(bool moving)
{
    moving_ = moving;
    context_.bus.events().signals(name_);
}

void BdmaChannel::move_unit()
{
    // The channel becomes busy at its first completed unit, not when it is enabled. After an
    // auto-reload the state is TerminalCount, so each round reports a start of its own.
    if (state_ != State::Running) {
        state_ = State::Running;
        report(BoardEventKind::DmaStart);
    }
    const uint32_t size = unit_bytes();
    // Accesses are aligned down to the unit, 0x0c000006 becoming 0x0c000004 for a word, while the
    // current registers keep their low bits.
    const uint32_t from = registers_.value(BDCSRC) & ~(size - 1), to = registers_.value(BDCDES) & ~(size - 1);
    uint32_t data = 0;
    // A failed read sets faulted_, which also skips the write below. Addresses and count still
    // advance, so a faulted transfer reaches terminal count and raises its interrupt like any
    // other.
    if (!faulted_ && !context_.bus.master_read(from, size, data)) {
        faulted_ = true;
        context_.diagnostics.warn(std::string(name_) + ": source " + hex32(from) +
                                  " answers nothing; the rest of the transfer moves no data");
    }
    if (!faulted_ && !context_.bus.master_write(to, data, size)) {
        faulted_ = true;
        context_.diagnostics.warn(std::string(name_) + ": destination " + hex32(to) +
                                  " cannot be written; the rest of the transfer moves no data");
    }
    if (context_.bus.writes_watched() && context_.bus.in_ram(to, size)) context_.bus.master_wrote_watched(name_, to, size);
    // No null check is needed: unit_due, the one caller, has tested the source.
    source()->dma_served(number_);
    registers_.store(BDCSRC, moved(registers_.value(BDCSRC), registers_.value(BDISRC_DAL), size));
    registers_.store(BDCDES, moved(registers_.value(BDCDES), registers_.value(BDIDES_DAL), size));
    const uint32_t left = registers_.value(BDCCNT);
    // The count stops at 0 when it is no multiple of the unit: 5 bytes in words go 5, 1, 0 and end
    // after the second unit.
    registers_.store(BDCCNT, left > size ? left - size : 0);
    if (left <= size) finish();
}

// Ends a transfer in a fixed order: the registers are reloaded or the channel disabled before the
// interrupt is requested, so whatever the callback looks at is already settled. With auto-reload
// the status stays at terminal count until the next unit completes.
void BdmaChannel::finish()
{
    state_ = State::TerminalCount;
    report(BoardEventKind::DmaEnd);
    if (source()) source()->dma_terminal_count(number_);
    if (registers_.test(BDICNT_AR)) load_current();
    else registers_.store(BDICNT, BDICNT_EN.set(registers_.value(BDICNT), 0));
    if (registers_.value(BDICNT_INTS) >= kIntsAtTerminalCount && interrupt_) interrupt_();
}

// Start and end name the transfer as programmed, so that the two lines of a transfer match.
void BdmaChannel::report(BoardEventKind kind) const
{
    context_.bus.events().dma(kind, name_, registers_.value(BDISRC) & kAddressMask,
                              registers_.value(BDIDES) & kAddressMask, registers_.value(BDICNT) & kCountMask);
}

// The registers move at the end of a unit; a channel waiting for its source moves no sooner
// than the source's request can change.
std::optional<PredictedRead> BdmaChannel::predict(uint32_t offset, unsigned size, uint64_t cycle) const
{
    // No limit applies to a channel that is neither moving nor armed, as no event of its own will
    // change its registers.
    uint64_t until = UINT64_MAX;
    // The last cycle before the event, since the registers change at the event itself.
    if (moving_) until = unit_event_.when() - 1;
    else if (armed() && source()) until = source()->dma_request_stable_until();
    return registers_.predict_held(offset, size, cycle, until);
}

void BdmaChannel::save(StateWriter& out) const
{
    out.begin(name_);
    registers_.save(out);
    out.event(unit_event_);
    out.u32(uint32_t(state_));
    out.boolean(moving_);
    out.boolean(faulted_);
    out.end();
}

// Reads the fields in the order save wrote them. The event gets the longest unit, 8 cycles,
// matching the largest delay request_changed schedules.
void BdmaChannel::load(StateReader& in)
{
    in.begin(name_);
    registers_.load(in);
    in.event(unit_event_, context_.scheduler, kLongestUnit);
    // Must stay equal to the number of State's enumerators.
    state_ = State(in.below(3, "channel state"));
    moving_ = in.boolean();
    faulted_ = in.boolean();
    in.end();
}

Bdma::Bdma(DeviceContext context)
    : channels_{{BdmaChannel(context, chip_registers::BDMA0, 0), BdmaChannel(context, chip_registers::BDMA1, 1)}}
{
}

void Bdma::reset()
{
    for (BdmaChannel& c : channels_) c.reset();
}

void Bdma::request_changed()
{
    // Both channels are asked, and each one's own guards decide whether anything starts.
    for (BdmaChannel& c : channels_) c.request_changed();
}

bool Bdma::answers(uint32_t offset) const
{
    // With the stride of 0x20, offset 0x24 is channel 1's register at 4.
    const ChannelOffset at = channel_offset(offset, kChannelStride);
    return channels_[at.channel].registers().name_at(at.offset) != nullptr;
}

uint32_t Bdma::read(uint32_t offset, unsigned size)
{
    const ChannelOffset at = channel_offset(offset, kChannelStride);
    return channels_[at.channel].read(at.offset, size);
}

void Bdma::write(uint32_t offset, uint32_t value, unsigned size)
{
    const ChannelOffset at = channel_offset(offset, kChannelStride);
    channels_[at.channel].write(at.offset, value, size);
}

std::optional<PredictedRead> Bdma::predict(uint32_t offset, unsigned size, uint64_t cycle) const
{
    const ChannelOffset at = channel_offset(offset, kChannelStride);
    return channels_[at.channel].predict(at.offset, size, cycle);
}

const RegisterFile* Bdma::registers_of(const chip_registers::Block& block)
{
    // Null tells the caller that the block belongs to neither channel.
    for (BdmaChannel& c : channels_)
        if (c.registers().of(block)) return &c.registers();
    return nullptr;
}

void Bdma::save(StateWriter& out) const
{
    for (const BdmaChannel& c : channels_) c.save(out);
}

void Bdma::load(StateReader& in)
{
    for (BdmaChannel& c : channels_) c.load(in);
}

}  // namespace ev40
