#include "devices/zdma.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/channel_offset.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
using namespace chip::ZDMA;

// ZDCON: what a write keeps besides its command.
constexpr uint32_t kConKept = ZDCON_QDS.mask() | ZDCON_INT.mask();
// ZDISRC, ZDIDES and the current addresses: the address, and the direction it steps in (FIXED,
// and the undefined 00, stay).
constexpr uint32_t kAddressMask = ZDISRC_ADDR.mask();
constexpr uint32_t kDirIncrement = ZDISRC_DAL_INCREMENT, kDirDecrement = ZDISRC_DAL_DECREMENT;
// ZDICNT: the count, and the values of its fields the chip leaves reserved.
constexpr uint32_t kCountMask = ZDICNT_CNT.mask();
constexpr uint32_t kIntsReserved = 1, kQtyReserved = 3, kTmdReserved = 0;
constexpr uint32_t kIntsAtTerminalCount = 2;  // INTS 1x

constexpr uint32_t kAccessLatency = 2;  // SDRAM row and column cycles of a non-sequential access
constexpr uint32_t kBlockUnits = 4;
constexpr int kEventPriority = 10;
// The longest request: a whole count of byte units.
constexpr uint64_t kLongestRequest = (uint64_t(kCountMask) + 1) * (2 * (kAccessLatency + 1));

uint32_t protocol(uint32_t zdicnt) { return ZDICNT_QTY.get(zdicnt); }
uint32_t transfer_mode(uint32_t zdicnt) { return ZDICNT_TMD.get(zdicnt); }
bool interrupt_at_end(uint32_t zdicnt) { return ZDICNT_INTS.get(zdicnt) >= kIntsAtTerminalCount; }
uint32_t direction(uint32_t address_register) { return ZDISRC_DAL.get(address_register); }

// `address` once `bytes` bytes have moved in `direction`.
uint32_t moved(uint32_t address, uint32_t direction, uint32_t bytes)
{
    if (direction == kDirIncrement) return (address + bytes) & kAddressMask;
    if (direction == kDirDecrement) return (address - bytes) & kAddressMask;
    return address;
}

// Each unit is read whole, then written, in the programmed order, so that an overlapping
// copy smears or shifts as the chip's does.
template <size_t Size>
void move_in_order(const uint8_t* from, ptrdiff_t from_step, uint8_t* to, ptrdiff_t to_step, uint32_t units)
{
    for (uint32_t u = 0; u < units; ++u) {
        uint8_t unit[Size];
        std::memcpy(unit, from + ptrdiff_t(u) * from_step, Size);
        std::memcpy(to + ptrdiff_t(u) * to_step, unit, Size);
    }
}

// Where both addresses step the same way and no unit is read after the copy wrote over it
// (the destination behind the source in the direction they move, or clear of it), moving the
// units in order gives what moving them at once does.
bool moves_as_at_once(const uint8_t* from, ptrdiff_t from_step, const uint8_t* to, ptrdiff_t to_step, uint32_t units)
{
    if (from_step != to_step || from_step == 0) return false;
    const ptrdiff_t bytes = ptrdiff_t(units) * (from_step > 0 ? from_step : -from_step);
    if (from_step > 0) return to <= from || to >= from + bytes;
    const uint8_t* lowest_from = from - bytes - from_step;  // the last unit's
    return to >= from || to - from_step <= lowest_from;
}

ptrdiff_t step_bytes(uint32_t direction, uint32_t size)
{
    return direction == kDirIncrement ? ptrdiff_t(size) : direction == kDirDecrement ? -ptrdiff_t(size) : 0;
}

}  // namespace

ZdmaChannel::ZdmaChannel(DeviceContext context, const chip_registers::Block& block)
    : context_(context), name_(block.name), registers_(context.diagnostics, block.name, block),
      end_event_(std::string(block.name) + " end", kEventPriority, [this](uint64_t) { catch_up(); })
{
    declare_registers();
}

// ZDISRC, ZDIDES and ZDICNT are stored as written. The current registers store the address
// and the count the channel has reached, and show the initial ones' bits above them.
void ZdmaChannel::declare_registers()
{
    registers_.on_read(ZDCON, [this] { return zdcon(); })
        .on_write(ZDCON,
                  [this](uint32_t value) {
                      registers_.store(ZDCON, value & kConKept);
                      command(ZDCON_CMD.get(value));
                  })
        .on_write(ZDICNT, [this](uint32_t value) { write_zdicnt(value); })
        .on_read(ZDCSRC, [this] { return (zdisrc() & ~kAddressMask) | csrc(); })
        .on_read(ZDCDES, [this] { return (zdides() & ~kAddressMask) | cdes(); })
        .on_read(ZDCCNT, [this] { return (zdicnt() & ~kCountMask) | ccnt(); });
}

uint32_t ZdmaChannel::zdisrc() const { return registers_.value(ZDISRC); }
uint32_t ZdmaChannel::zdides() const { return registers_.value(ZDIDES); }
uint32_t ZdmaChannel::zdicnt() const { return registers_.value(ZDICNT); }
uint32_t ZdmaChannel::csrc() const { return registers_.value(ZDCSRC); }
uint32_t ZdmaChannel::cdes() const { return registers_.value(ZDCDES); }
uint32_t ZdmaChannel::ccnt() const { return registers_.value(ZDCCNT); }

void ZdmaChannel::set_current(uint32_t csrc, uint32_t cdes, uint32_t ccnt)
{
    registers_.store(ZDCSRC, csrc);
    registers_.store(ZDCDES, cdes);
    registers_.store(ZDCCNT, ccnt);
}

void ZdmaChannel::reset()
{
    context_.scheduler.cancel(end_event_);
    registers_.reset();
    state_ = State::Ready;
    request_units_ = 0;
    next_burst_end_ = 0;
    faulted_ = false;
}

uint32_t ZdmaChannel::burst_cycles(uint32_t units, uint32_t unit_bytes)
{
    const uint32_t half_words = units * std::max<uint32_t>(1, unit_bytes / 2);
    return 2 * (kAccessLatency + half_words);  // one read access, one write access
}

uint32_t ZdmaChannel::unit_bytes() const
{
    const uint32_t size = ZDISRC_DST.get(zdisrc());
    return size == ZDISRC_DST_HALFWORD ? 2 : size == ZDISRC_DST_WORD ? 4 : 1;
}

uint32_t ZdmaChannel::burst_units() const { return transfer_mode(zdicnt()) == ZDICNT_TMD_BLOCK ? kBlockUnits : 1; }

uint32_t ZdmaChannel::units_left() const { return (ccnt() + unit_bytes() - 1) / unit_bytes(); }

// Every access first performs the units due by now.
uint32_t ZdmaChannel::read(uint32_t offset, unsigned size)
{
    catch_up();
    return registers_.read(offset, size);
}

void ZdmaChannel::write(uint32_t offset, uint32_t value, unsigned size)
{
    catch_up();
    registers_.write(offset, value, size);
}

uint32_t ZdmaChannel::zdcon() const
{
    const uint32_t status = state_ == State::TerminalCount ? ZDCON_STE_TERMINAL_COUNT
                            : state_ == State::Ready       ? ZDCON_STE_READY
                                                           : ZDCON_STE_BUSY;
    return registers_.value(ZDCON) | ZDCON_STE.put(status);
}

// Setting the enable bit loads the current registers; clearing it stops a transfer.
void ZdmaChannel::write_zdicnt(uint32_t value)
{
    const bool was_enabled = ZDICNT_EN.test(zdicnt());
    registers_.store(ZDICNT, value);
    if (!was_enabled && ZDICNT_EN.test(value)) {
        load_current();
    } else if (was_enabled && !ZDICNT_EN.test(value) && (state_ == State::Running || state_ == State::Armed)) {
        context_.scheduler.cancel(end_event_);
        state_ = State::Ready;
        busy_changed();
    }
}

void ZdmaChannel::load_current()
{
    set_current(zdisrc() & kAddressMask, zdides() & kAddressMask, zdicnt() & kCountMask);
    state_ = State::Ready;
    if (ccnt() % unit_bytes())
        context_.diagnostics.warn(std::string(name_) + ": count " + std::to_string(ccnt()) +
                                  " is not a multiple of the " + std::to_string(unit_bytes()) + "-byte unit");
    if ((csrc() | cdes()) & (unit_bytes() - 1))
        context_.diagnostics.warn(std::string(name_) + ": addresses " + hex32(csrc()) + ", " + hex32(cdes()) +
                                  " are not aligned to the " + std::to_string(unit_bytes()) + "-byte unit");
}

void ZdmaChannel::command(uint32_t cmd)
{
    if (cmd == ZDCON_CMD_START) {
        start();
    } else if (cmd == ZDCON_CMD_PAUSE) {
        if (state_ != State::Running && state_ != State::Armed) return;
        context_.scheduler.cancel(end_event_);
        state_ = State::Paused;
        busy_changed();
    } else if (cmd == ZDCON_CMD_CANCEL) {
        context_.scheduler.cancel(end_event_);
        const bool was_busy = busy();
        if (state_ == State::Running || state_ == State::Paused || state_ == State::Armed) state_ = State::Ready;
        if (was_busy) busy_changed();
    }
}

void ZdmaChannel::check_modes() const
{
    if (ZDICNT_INTS.get(zdicnt()) == kIntsReserved || protocol(zdicnt()) == kQtyReserved ||
        transfer_mode(zdicnt()) == kTmdReserved)
        context_.diagnostics.warn(std::string(name_) + ": ZDICNT " + hex32(zdicnt()) +
                                  " selects a reserved interrupt, protocol or transfer mode");
    if (transfer_mode(zdicnt()) == ZDICNT_TMD_ON_THE_FLY)
        context_.diagnostics.warn(std::string(name_) + ": on-the-fly transfers need an external device; moved as units");
}

const DmaRequest* ZdmaChannel::source() const { return sources_[ZDICNT_QSC.get(zdicnt())]; }

uint32_t ZdmaChannel::units_per_request() const
{
    return protocol(zdicnt()) == ZDICNT_QTY_WHOLE_SERVICE ? units_left() : std::min(1u, units_left());
}

void ZdmaChannel::start()
{
    if (!ZDICNT_EN.test(zdicnt())) {
        context_.diagnostics.warn(std::string(name_) + ": start command with the channel not enabled in ZDICNT");
        return;
    }
    if (state_ == State::Running || state_ == State::Armed) {
        context_.diagnostics.warn(std::string(name_) + ": start command while a transfer is under way");
        return;
    }
    const bool resumed = state_ == State::Paused && request_units_ > 0;
    if (state_ != State::Paused) {
        check_modes();
        faulted_ = false;
    }
    if (!resumed) request_units_ = source() ? 0 : units_per_request();
    if (units_left() == 0) {
        context_.diagnostics.warn(std::string(name_) + ": start command with a zero count: nothing moves");
        request_units_ = 0;
        finish_request();
        return;
    }
    // A channel armed for its source's requests moves the rest of the count over them.
    if (context_.bus.cache().on()) warn_of_cached_destination(request_units_ ? request_units_ : units_left());
    report(BoardEventKind::DmaStart);
    if (!resumed && source()) {
        state_ = State::Armed;
        serve();
        return;
    }
    begin_request();
}

void ZdmaChannel::begin_request()
{
    state_ = State::Running;
    next_burst_end_ = context_.clock.cycles() + burst_cycles(std::min(burst_units(), request_units_), unit_bytes());
    schedule_end();
    busy_changed();
}

// The chip's channels write behind the cache: a program reading what they wrote through
// cached lines would read what the lines held before.
void ZdmaChannel::warn_of_cached_destination(uint32_t units) const
{
    const uint32_t size = unit_bytes(), first = cdes() & ~(size - 1), span = (units - 1) * size;
    const uint32_t dir = direction(zdides());
    const uint32_t low = dir == kDirIncrement ? first : dir == kDirDecrement ? (first - span) & kAddressMask : first;
    const uint32_t bytes = dir == kDirIncrement || dir == kDirDecrement ? span + size : size;
    context_.bus.cache().note_master_write(name_, low, bytes, context_.diagnostics);
}

uint64_t ZdmaChannel::request_end() const
{
    const uint32_t per = burst_units();
    const uint32_t first = std::min(per, request_units_);
    const uint32_t rest = request_units_ - first;
    return next_burst_end_ + uint64_t(rest / per) * burst_cycles(per, unit_bytes()) +
           (rest % per ? burst_cycles(rest % per, unit_bytes()) : 0);
}

void ZdmaChannel::serve()
{
    const DmaRequest* from = source();
    if (state_ != State::Armed || !from || !from->active()) return;
    request_units_ = units_per_request();
    begin_request();
}

void ZdmaChannel::schedule_end()
{
    // Under a debugger's write watch every burst is an event of its own, so that a watched
    // write stops the core at the instruction it happened under.
    context_.scheduler.schedule_at(end_event_, context_.bus.writes_watched() ? next_burst_end_ : request_end());
}

void ZdmaChannel::busy_changed() const { context_.bus.events().signals(name_); }

void ZdmaChannel::catch_up()
{
    const uint64_t now = context_.clock.cycles();
    move_units_in_ram(now);
    while (state_ == State::Running && next_burst_end_ <= now) {
        const bool watched = burst();
        if (request_units_ == 0) {
            finish_request();
            break;
        }
        next_burst_end_ += burst_cycles(std::min(burst_units(), request_units_), unit_bytes());
        if (watched) {
            // The core stops at this cycle; a unit that was due too (a watch set while the
            // channel ran behind) moves after the stop.
            next_burst_end_ = std::max(next_burst_end_, now + 1);
            break;
        }
    }
    if (state_ == State::Running && context_.bus.writes_watched()) schedule_end();
}

// The usual case, a unit-mode copy inside SDRAM that no debugger watches, moved straight in
// memory, as burst() would move it: the units due all at once where all they touch is SDRAM,
// else one by one up to the first that leaves it, which burst() then moves and reports.
void ZdmaChannel::move_units_in_ram(uint64_t now)
{
    if (burst_units() != 1 || faulted_ || context_.bus.writes_watched()) return;
    if (state_ != State::Running || next_burst_end_ > now) return;
    const uint64_t due = 1 + (now - next_burst_end_) / burst_cycles(1, unit_bytes());
    const uint32_t units = uint32_t(std::min<uint64_t>(due, request_units_));
    if (units_in_ram(units)) {
        move_stretch(units);
        return;
    }
    while (state_ == State::Running && next_burst_end_ <= now && units_in_ram(1)) move_stretch(1);
}

// The next `units` units read and write SDRAM only.
bool ZdmaChannel::units_in_ram(uint32_t units) const
{
    return stretch_in_ram(csrc(), direction(zdisrc()), units) && stretch_in_ram(cdes(), direction(zdides()), units);
}

// The `units` units from `address` on, stepping in `direction`, lie in SDRAM.
bool ZdmaChannel::stretch_in_ram(uint32_t address, uint32_t direction, uint32_t units) const
{
    const uint32_t size = unit_bytes();
    const uint32_t first = address & ~(size - 1);
    // In 64 bits: a count of units of a hand-made state need not fit SDRAM, nor 32 bits.
    const uint64_t span = uint64_t(units - 1) * size;  // from the first unit to the last
    if (span + size > context_.bus.memory_map().ram.size) return false;
    if (direction == kDirIncrement) return context_.bus.in_ram(first, uint32_t(span + size));
    if (direction == kDirDecrement)
        return first >= span && context_.bus.in_ram(uint32_t(first - span), uint32_t(span + size));
    return context_.bus.in_ram(first, size);
}

// Moves the next `units` units, all inside SDRAM, and ends the request after the last.
void ZdmaChannel::move_stretch(uint32_t units)
{
    const uint32_t size = unit_bytes();
    const uint32_t src_dir = direction(zdisrc()), dst_dir = direction(zdides());
    const uint32_t base = context_.bus.memory_map().ram.base;
    const uint8_t* from = std::as_const(context_.bus).ram() + ((csrc() & ~(size - 1)) - base);
    const ptrdiff_t from_step = step_bytes(src_dir, size), to_step = step_bytes(dst_dir, size);
    const uint32_t bytes = units * size;
    // The units written, from the lowest: a fixed destination takes one unit's bytes.
    const uint32_t to_first = cdes() & ~(size - 1);
    const uint32_t to_lowest = to_step < 0 ? to_first - (bytes - size) : to_first;
    uint8_t* to = context_.bus.ram_to_write(to_lowest, to_step == 0 ? size : bytes) + (to_first - to_lowest);
    if (moves_as_at_once(from, from_step, to, to_step, units)) {
        const ptrdiff_t lowest_unit = from_step > 0 ? 0 : ptrdiff_t(size) - ptrdiff_t(bytes);  // from the first
        std::memmove(to + lowest_unit, from + lowest_unit, bytes);
    } else if (size == 1) {
        move_in_order<1>(from, from_step, to, to_step, units);
    } else if (size == 2) {
        move_in_order<2>(from, from_step, to, to_step, units);
    } else {
        move_in_order<4>(from, from_step, to, to_step, units);
    }
    set_current(moved(csrc(), src_dir, bytes), moved(cdes(), dst_dir, bytes), ccnt() > bytes ? ccnt() - bytes : 0);
    request_units_ -= units;
    if (request_units_ == 0) {
        finish_request();
        return;
    }
    next_burst_end_ += uint64_t(units) * burst_cycles(1, size);
}

bool ZdmaChannel::burst()
{
    const uint32_t units = std::min(burst_units(), request_units_);
    const uint32_t size = unit_bytes();
    // The whole burst is read before any of it is written.
    std::array<uint32_t, kBlockUnits> data{};
    for (uint32_t u = 0; u < units; ++u) {
        if (!master_read((csrc() & ~(size - 1)) & kAddressMask, data[u])) data[u] = 0;
        registers_.store(ZDCSRC, step(csrc(), direction(zdisrc())));
    }
    bool watched = false;
    for (uint32_t u = 0; u < units; ++u) {
        const uint32_t to = (cdes() & ~(size - 1)) & kAddressMask;
        master_write(to, data[u]);
        watched = watched || (context_.bus.writes_watched() && context_.bus.master_wrote_watched(name_, to, size));
        registers_.store(ZDCDES, step(cdes(), direction(zdides())));
        registers_.store(ZDCCNT, ccnt() > size ? ccnt() - size : 0);
    }
    request_units_ -= units;
    return watched;
}

uint32_t ZdmaChannel::word_after(uint32_t offset, uint32_t units) const
{
    const uint32_t bytes = units * unit_bytes();
    if (offset == ZDCSRC.offset) return (zdisrc() & ~kAddressMask) | moved(csrc(), direction(zdisrc()), bytes);
    if (offset == ZDCDES.offset) return (zdides() & ~kAddressMask) | moved(cdes(), direction(zdides()), bytes);
    return (zdicnt() & ~kCountMask) | (ccnt() > bytes ? ccnt() - bytes : 0);
}

// Only the current registers move, at the bursts, and the whole-service bursts but the last are
// alike: the state at a later burst follows from the number of bursts between. Within one
// request the count only falls and each address only moves its own way. Past the next burst
// nothing is said while a debugger watches writes: a unit may have to stop the core.
std::optional<PredictedRead> ZdmaChannel::predict(uint32_t offset, unsigned size, uint64_t cycle) const
{
    const uint32_t reg = word_offset(offset);
    if (state_ != State::Running || (reg != ZDCSRC.offset && reg != ZDCDES.offset && reg != ZDCCNT.offset))
        return registers_.predict_held(offset, size, cycle, stable_until());
    if (context_.bus.writes_watched() && cycle >= next_burst_end_) return std::nullopt;
    const uint32_t per = burst_units();
    const uint32_t first = std::min(per, request_units_);
    const uint64_t full = burst_cycles(per, unit_bytes());
    // Bursts ended by `cycle`, counted from the state as last caught up.
    const uint64_t bursts = cycle < next_burst_end_ ? 0 : 1 + (cycle - next_burst_end_) / full;
    const uint64_t units = bursts == 0 ? 0 : first + (bursts - 1) * per;
    if (units >= request_units_) return std::nullopt;  // at the end, which is the channel's event
    const uint64_t left = request_units_ - units;
    const uint64_t next_end = bursts == 0 ? next_burst_end_
                                          : next_burst_end_ + (bursts - 1) * full +
                                                burst_cycles(uint32_t(std::min<uint64_t>(per, left)), unit_bytes());
    PredictedRead read{narrow_read(word_after(reg, uint32_t(units)), offset, size), next_end - 1};
    if (size == 4 && !(offset & 3)) {  // a part of a register need not move as the whole does
        const uint32_t way = reg == ZDCSRC.offset   ? direction(zdisrc())
                             : reg == ZDCDES.offset ? direction(zdides())
                                                    : kDirDecrement;
        read.trend = way == kDirIncrement ? PredictedRead::Trend::Rises : PredictedRead::Trend::Falls;
        read.trend_until = UINT64_MAX;  // to the last burst, where predictions end
    }
    return read;
}

uint32_t ZdmaChannel::step(uint32_t address, uint32_t direction) const
{
    return moved(address, direction, unit_bytes());
}

bool ZdmaChannel::master_read(uint32_t address, uint32_t& value)
{
    if (faulted_) return false;
    if (context_.bus.master_read(address, unit_bytes(), value)) return true;
    faulted_ = true;
    context_.diagnostics.warn(std::string(name_) + ": source " + hex32(address) +
                              " answers nothing; the rest of the transfer moves no data");
    return false;
}

bool ZdmaChannel::master_write(uint32_t address, uint32_t value)
{
    if (faulted_) return false;
    if (context_.bus.master_write(address, value, unit_bytes())) return true;
    faulted_ = true;
    context_.diagnostics.warn(std::string(name_) + ": destination " + hex32(address) +
                              " cannot be written; the rest of the transfer moves no data");
    return false;
}

// A channel its source requests stays armed for the next request, also after an auto-reload.
void ZdmaChannel::finish_request()
{
    context_.scheduler.cancel(end_event_);
    const bool requested = source() != nullptr;
    if (ccnt() != 0) {  // single step or handshake: one unit per start, or per request
        state_ = requested ? State::Armed : State::Ready;
        busy_changed();
        serve();
        return;
    }
    state_ = State::TerminalCount;
    busy_changed();
    report(BoardEventKind::DmaEnd);
    if (ZDICNT_AR.test(zdicnt())) {
        load_current();
        state_ = requested ? State::Armed : State::TerminalCount;
        if (requested) report(BoardEventKind::DmaStart);
    } else {
        registers_.store(ZDICNT, ZDICNT_EN.set(zdicnt(), 0));
    }
    if (interrupt_at_end(zdicnt()) && interrupt_) interrupt_();
    serve();
}

// Start and end name the request as programmed, so that the two lines of a transfer match.
void ZdmaChannel::report(BoardEventKind kind) const
{
    context_.bus.events().dma(kind, name_, zdisrc() & kAddressMask, zdides() & kAddressMask, zdicnt() & kCountMask);
}

Zdma::Zdma(DeviceContext context)
    : channels_{{ZdmaChannel(context, chip_registers::ZDMA0), ZdmaChannel(context, chip_registers::ZDMA1)}}
{
}

void Zdma::reset()
{
    for (ZdmaChannel& c : channels_) c.reset();
}

std::optional<PredictedRead> Zdma::predict(uint32_t offset, unsigned size, uint64_t cycle) const
{
    if (offset >= 2 * kChannelStride) return std::nullopt;
    return channels_[offset / kChannelStride].predict(offset % kChannelStride, size, cycle);
}

void Zdma::catch_up()
{
    for (ZdmaChannel& c : channels_) c.catch_up();
}

void Zdma::request_rose()
{
    for (ZdmaChannel& c : channels_) {
        c.catch_up();
        c.serve();
    }
}

const RegisterFile* Zdma::registers_of(const chip_registers::Block& block)
{
    for (ZdmaChannel& c : channels_) {
        if (!c.registers().of(block)) continue;
        catch_up();
        return &c.registers();
    }
    return nullptr;
}

bool Zdma::answers(uint32_t offset) const
{
    const ChannelOffset at = channel_offset(offset, kChannelStride);
    return channels_[at.channel].registers().name_at(at.offset) != nullptr;
}

uint32_t Zdma::read(uint32_t offset, unsigned size)
{
    const ChannelOffset at = channel_offset(offset, kChannelStride);
    return channels_[at.channel].read(at.offset, size);
}

void Zdma::write(uint32_t offset, uint32_t value, unsigned size)
{
    const ChannelOffset at = channel_offset(offset, kChannelStride);
    channels_[at.channel].write(at.offset, value, size);
}

void ZdmaChannel::save(StateWriter& out) const
{
    out.begin(name_);
    registers_.save(out);
    out.event(end_event_);
    out.u32(uint32_t(state_));
    out.u32(request_units_);
    out.u64(next_burst_end_);
    out.boolean(faulted_);
    out.end();
}

void ZdmaChannel::load(StateReader& in)
{
    in.begin(name_);
    registers_.load(in);
    // The current registers hold an address and a count alone: a copy's spans come from them.
    for (const chip::RegisterName reg : {ZDCSRC, ZDCDES})
        in.bits_within(registers_.value(reg), kAddressMask, registers_.name_at(reg.offset));
    in.bits_within(ccnt(), kCountMask, registers_.name_at(ZDCCNT.offset));
    in.event(end_event_, context_.scheduler, kLongestRequest);
    state_ = State(in.below(uint32_t(State::Armed) + 1, "channel state"));
    request_units_ = uint32_t(in.at_most(in.u32(), kCountMask, "request units"));
    next_burst_end_ = in.u64();
    if (state_ == State::Running)
        in.at_most(next_burst_end_, context_.clock.cycles() + burst_cycles(kBlockUnits, 4), "next burst end");
    faulted_ = in.boolean();
    in.end();
}

void Zdma::save(StateWriter& out) const
{
    for (const ZdmaChannel& c : channels_) c.save(out);
}

void Zdma::load(StateReader& in)
{
    for (ZdmaChannel& c : channels_) c.load(in);
}

}  // namespace ev40
