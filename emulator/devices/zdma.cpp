#include "devices/zdma.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
// ZDCON
constexpr uint32_t kConCommandMask = 0x3;
constexpr int kConStatusShift = 4;
constexpr uint32_t kConKeptMask = 0xcc;
constexpr uint32_t kCmdStart = 1, kCmdPause = 2, kCmdCancel = 3;
// ZDISRC / ZDIDES
constexpr uint32_t kAddressMask = 0x0fffffff;
constexpr int kDirectionShift = 28;
constexpr uint32_t kDirIncrement = 1, kDirDecrement = 2;  // 11 (and the undefined 00): fixed
// ZDICNT
constexpr uint32_t kCountMask = 0x000fffff;
constexpr uint32_t kEnable = 1u << 20;
constexpr uint32_t kAutoReload = 1u << 21;
constexpr uint32_t kProtocolWholeService = 2;
constexpr uint32_t kModeBlock = 2;  // 01 unit, 11 on-the-fly

constexpr uint32_t kAccessLatency = 2;  // SDRAM row and column cycles of a non-sequential access
constexpr uint32_t kBlockUnits = 4;
constexpr int kEventPriority = 10;

uint32_t protocol(uint32_t zdicnt) { return field(zdicnt, 28, 2); }
uint32_t transfer_mode(uint32_t zdicnt) { return field(zdicnt, 26, 2); }
bool interrupt_at_end(uint32_t zdicnt) { return field(zdicnt, 23, 1) != 0; }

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

// Past channel 0's registers, channel 1's, whose register file reports what lies beyond.
size_t channel_at(uint32_t offset) { return offset < Zdma::kChannelStride ? 0 : 1; }
}  // namespace

ZdmaChannel::ZdmaChannel(DeviceContext context, const chip_registers::Block& block)
    : context_(context), name_(block.name), registers_(context.diagnostics, block.name, block),
      end_event_(std::string(block.name) + " end", kEventPriority, [this](uint64_t) { catch_up(); })
{
    declare_registers(block);
    zdcsrc_offset_ = registers_.offset_of(numbered_register("ZDCSRC", block).c_str());
    zdcdes_offset_ = registers_.offset_of(numbered_register("ZDCDES", block).c_str());
    zdccnt_offset_ = registers_.offset_of(numbered_register("ZDCCNT", block).c_str());
}

// The current registers show the initial ones' bits above the address and the count.
void ZdmaChannel::declare_registers(const chip_registers::Block& block)
{
    const auto reg = [&block](const char* kind) { return numbered_register(kind, block); };
    registers_.on_read(reg("ZDCON").c_str(), [this] { return zdcon(); })
        .on_write(reg("ZDCON").c_str(),
                  [this](uint32_t value) {
                      zdcon_ = value & kConKeptMask;
                      command(value & kConCommandMask);
                  })
        .on_read(reg("ZDISRC").c_str(), [this] { return zdisrc_; })
        .on_write(reg("ZDISRC").c_str(), [this](uint32_t value) { zdisrc_ = value; })
        .on_read(reg("ZDIDES").c_str(), [this] { return zdides_; })
        .on_write(reg("ZDIDES").c_str(), [this](uint32_t value) { zdides_ = value; })
        .on_read(reg("ZDICNT").c_str(), [this] { return zdicnt_; })
        .on_write(reg("ZDICNT").c_str(), [this](uint32_t value) { write_zdicnt(value); })
        .on_read(reg("ZDCSRC").c_str(), [this] { return (zdisrc_ & ~kAddressMask) | csrc_; })
        .on_read(reg("ZDCDES").c_str(), [this] { return (zdides_ & ~kAddressMask) | cdes_; })
        .on_read(reg("ZDCCNT").c_str(), [this] { return (zdicnt_ & ~kCountMask) | ccnt_; });
}

void ZdmaChannel::reset()
{
    context_.scheduler.cancel(end_event_);
    zdcon_ = zdisrc_ = zdides_ = zdicnt_ = 0;
    csrc_ = cdes_ = ccnt_ = 0;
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
    const uint32_t size = field(zdisrc_, 30, 2);
    return size == 1 ? 2 : size == 2 ? 4 : 1;
}

uint32_t ZdmaChannel::burst_units() const { return transfer_mode(zdicnt_) == kModeBlock ? kBlockUnits : 1; }

uint32_t ZdmaChannel::units_left() const { return (ccnt_ + unit_bytes() - 1) / unit_bytes(); }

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
    const uint32_t status = state_ == State::TerminalCount ? 2 : state_ == State::Ready ? 0 : 1;
    return (zdcon_ & kConKeptMask) | status << kConStatusShift;
}

// Setting the enable bit loads the current registers; clearing it stops a transfer.
void ZdmaChannel::write_zdicnt(uint32_t value)
{
    const bool was_enabled = zdicnt_ & kEnable;
    zdicnt_ = value;
    if (!was_enabled && (value & kEnable)) {
        load_current();
    } else if (was_enabled && !(value & kEnable) && state_ == State::Running) {
        context_.scheduler.cancel(end_event_);
        state_ = State::Ready;
    }
}

void ZdmaChannel::load_current()
{
    csrc_ = zdisrc_ & kAddressMask;
    cdes_ = zdides_ & kAddressMask;
    ccnt_ = zdicnt_ & kCountMask;
    state_ = State::Ready;
    if (ccnt_ % unit_bytes())
        context_.diagnostics.warn(std::string(name_) + ": count " + std::to_string(ccnt_) +
                                  " is not a multiple of the " + std::to_string(unit_bytes()) + "-byte unit");
    if ((csrc_ | cdes_) & (unit_bytes() - 1))
        context_.diagnostics.warn(std::string(name_) + ": addresses " + hex32(csrc_) + ", " + hex32(cdes_) +
                                  " are not aligned to the " + std::to_string(unit_bytes()) + "-byte unit");
}

void ZdmaChannel::command(uint32_t cmd)
{
    if (cmd == kCmdStart) {
        start();
    } else if (cmd == kCmdPause) {
        if (state_ != State::Running) return;
        context_.scheduler.cancel(end_event_);
        state_ = State::Paused;
    } else if (cmd == kCmdCancel) {
        context_.scheduler.cancel(end_event_);
        if (state_ == State::Running || state_ == State::Paused) state_ = State::Ready;
    }
}

void ZdmaChannel::check_modes() const
{
    if (field(zdicnt_, 22, 2) == 1 || protocol(zdicnt_) == 3 || transfer_mode(zdicnt_) == 0)
        context_.diagnostics.warn(std::string(name_) + ": ZDICNT " + hex32(zdicnt_) +
                                  " selects a reserved interrupt, protocol or transfer mode");
    if (transfer_mode(zdicnt_) == 3)
        context_.diagnostics.warn(std::string(name_) + ": on-the-fly transfers need an external device; moved as units");
}

void ZdmaChannel::start()
{
    if (!(zdicnt_ & kEnable)) {
        context_.diagnostics.warn(std::string(name_) + ": start command with the channel not enabled in ZDICNT");
        return;
    }
    if (state_ == State::Running) {
        context_.diagnostics.warn(std::string(name_) + ": start command while a transfer is under way");
        return;
    }
    if (state_ != State::Paused) {
        check_modes();
        request_units_ = protocol(zdicnt_) == kProtocolWholeService ? units_left() : std::min(1u, units_left());
        faulted_ = false;
    }
    if (request_units_ == 0) {
        context_.diagnostics.warn(std::string(name_) + ": start command with a zero count: nothing moves");
        finish_request();
        return;
    }
    state_ = State::Running;
    report(BoardEventKind::DmaStart);
    next_burst_end_ = context_.clock.cycles() + burst_cycles(std::min(burst_units(), request_units_), unit_bytes());
    schedule_end();
}

void ZdmaChannel::schedule_end()
{
    // Under a debugger's write watch every burst is an event of its own, so that a watched
    // write stops the core at the instruction it happened under.
    if (context_.bus.writes_watched()) {
        context_.scheduler.schedule_at(end_event_, next_burst_end_);
        return;
    }
    const uint32_t per = burst_units();
    const uint32_t first = std::min(per, request_units_);
    const uint32_t rest = request_units_ - first;
    const uint64_t end = next_burst_end_ + uint64_t(rest / per) * burst_cycles(per, unit_bytes()) +
                         (rest % per ? burst_cycles(rest % per, unit_bytes()) : 0);
    context_.scheduler.schedule_at(end_event_, end);
}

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
    return stretch_in_ram(csrc_, field(zdisrc_, kDirectionShift, 2), units) &&
           stretch_in_ram(cdes_, field(zdides_, kDirectionShift, 2), units);
}

// The `units` units from `address` on, stepping in `direction`, lie in SDRAM.
bool ZdmaChannel::stretch_in_ram(uint32_t address, uint32_t direction, uint32_t units) const
{
    const uint32_t size = unit_bytes();
    const uint32_t first = address & ~(size - 1);
    const uint32_t span = (units - 1) * size;  // from the first unit to the last
    if (direction == kDirIncrement) return context_.bus.in_ram(first, span + size);
    if (direction == kDirDecrement) return first >= span && context_.bus.in_ram(first - span, span + size);
    return context_.bus.in_ram(first, size);
}

// Moves the next `units` units, all inside SDRAM, and ends the request after the last.
void ZdmaChannel::move_stretch(uint32_t units)
{
    const uint32_t size = unit_bytes();
    const uint32_t src_dir = field(zdisrc_, kDirectionShift, 2), dst_dir = field(zdides_, kDirectionShift, 2);
    uint8_t* ram = context_.bus.ram();
    const uint32_t base = context_.bus.memory_map().ram.base;
    const uint8_t* from = ram + ((csrc_ & ~(size - 1)) - base);
    uint8_t* to = ram + ((cdes_ & ~(size - 1)) - base);
    const ptrdiff_t from_step = step_bytes(src_dir, size), to_step = step_bytes(dst_dir, size);
    const uint32_t bytes = units * size;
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
    csrc_ = moved(csrc_, src_dir, bytes);
    cdes_ = moved(cdes_, dst_dir, bytes);
    ccnt_ = ccnt_ > bytes ? ccnt_ - bytes : 0;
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
    std::array<uint8_t, kBlockUnits * 4> data{};
    for (uint32_t u = 0; u < units; ++u) {
        for (uint32_t b = 0; b < size; ++b)
            if (!master_read(((csrc_ & ~(size - 1)) + b) & kAddressMask, data[u * size + b])) data[u * size + b] = 0;
        csrc_ = step(csrc_, field(zdisrc_, kDirectionShift, 2));
    }
    bool watched = false;
    for (uint32_t u = 0; u < units; ++u) {
        const uint32_t to = (cdes_ & ~(size - 1)) & kAddressMask;
        for (uint32_t b = 0; b < size; ++b) master_write((to + b) & kAddressMask, data[u * size + b]);
        watched = watched || (context_.bus.writes_watched() && context_.bus.master_wrote_watched(name_, to, size));
        cdes_ = step(cdes_, field(zdides_, kDirectionShift, 2));
        ccnt_ = ccnt_ > size ? ccnt_ - size : 0;
    }
    request_units_ -= units;
    return watched;
}

uint32_t ZdmaChannel::word_after(uint32_t offset, uint32_t units) const
{
    const uint32_t bytes = units * unit_bytes();
    if (offset == zdcsrc_offset_)
        return (zdisrc_ & ~kAddressMask) | moved(csrc_, field(zdisrc_, kDirectionShift, 2), bytes);
    if (offset == zdcdes_offset_)
        return (zdides_ & ~kAddressMask) | moved(cdes_, field(zdides_, kDirectionShift, 2), bytes);
    return (zdicnt_ & ~kCountMask) | (ccnt_ > bytes ? ccnt_ - bytes : 0);
}

// Only the current registers move, at the bursts, and the whole-service bursts but the last are
// alike: the state at a later burst follows from the number of bursts between. Within one
// request the count only falls and each address only moves its own way. Past the next burst
// nothing is said while a debugger watches writes: a unit may have to stop the core.
std::optional<PredictedRead> ZdmaChannel::predict(uint32_t offset, unsigned size, uint64_t cycle) const
{
    const uint32_t reg = word_offset(offset);
    if (state_ != State::Running || (reg != zdcsrc_offset_ && reg != zdcdes_offset_ && reg != zdccnt_offset_))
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
        const uint32_t direction = reg == zdcsrc_offset_   ? field(zdisrc_, kDirectionShift, 2)
                                   : reg == zdcdes_offset_ ? field(zdides_, kDirectionShift, 2)
                                                           : kDirDecrement;
        read.trend = direction == kDirIncrement ? PredictedRead::Trend::Rises : PredictedRead::Trend::Falls;
        read.trend_until = UINT64_MAX;  // to the last burst, where predictions end
    }
    return read;
}

uint32_t ZdmaChannel::step(uint32_t address, uint32_t direction) const
{
    return moved(address, direction, unit_bytes());
}

bool ZdmaChannel::master_read(uint32_t address, uint8_t& value)
{
    if (faulted_) return false;
    if (context_.bus.master_read8(address, value)) return true;
    faulted_ = true;
    context_.diagnostics.warn(std::string(name_) + ": source " + hex32(address) +
                              " answers nothing; the rest of the transfer moves no data");
    return false;
}

bool ZdmaChannel::master_write(uint32_t address, uint8_t value)
{
    if (faulted_) return false;
    if (context_.bus.master_write8(address, value)) return true;
    faulted_ = true;
    context_.diagnostics.warn(std::string(name_) + ": destination " + hex32(address) +
                              " cannot be written; the rest of the transfer moves no data");
    return false;
}

void ZdmaChannel::finish_request()
{
    context_.scheduler.cancel(end_event_);
    if (ccnt_ != 0) {  // single step or handshake: one unit per start
        state_ = State::Ready;
        return;
    }
    state_ = State::TerminalCount;
    report(BoardEventKind::DmaEnd);
    if (zdicnt_ & kAutoReload) {
        load_current();
        state_ = State::TerminalCount;
    } else {
        zdicnt_ &= ~kEnable;
    }
    if (interrupt_at_end(zdicnt_) && interrupt_) interrupt_();
}

// Start and end name the request as programmed, so that the two lines of a transfer match.
void ZdmaChannel::report(BoardEventKind kind) const
{
    context_.bus.events().dma(kind, name_, zdisrc_ & kAddressMask, zdides_ & kAddressMask, zdicnt_ & kCountMask);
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

uint32_t Zdma::read(uint32_t offset, unsigned size)
{
    const size_t c = channel_at(offset);
    return channels_[c].read(offset - uint32_t(c) * kChannelStride, size);
}

void Zdma::write(uint32_t offset, uint32_t value, unsigned size)
{
    const size_t c = channel_at(offset);
    channels_[c].write(offset - uint32_t(c) * kChannelStride, value, size);
}

void ZdmaChannel::save(StateWriter& out) const
{
    out.begin(name_);
    registers_.save(out);
    out.event(end_event_);
    for (uint32_t v : {zdcon_, zdisrc_, zdides_, zdicnt_, csrc_, cdes_, ccnt_}) out.u32(v);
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
    in.event(end_event_, context_.scheduler);
    for (uint32_t* v : {&zdcon_, &zdisrc_, &zdides_, &zdicnt_, &csrc_, &cdes_, &ccnt_}) *v = in.u32();
    state_ = State(in.below(4, "channel state"));
    request_units_ = in.u32();
    next_burst_end_ = in.u64();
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
