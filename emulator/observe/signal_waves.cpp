/*
 * Works out signal edges arithmetically from device state. A caller hands a wave new state with
 * set() or add(), asks next() for the cycle of the coming edge and passes that cycle to fire(),
 * which updates the stored levels and reports through out_. Levels are compared before reporting,
 * so out_ sees real changes only, except that the first TimerOutputs::set() reports every output.
 * PwmOutput reports nothing itself: TimerOutputs owns one per timer, merges their edges and
 * applies the dead zone.
 */
#include "observe/signal_waves.h"

#include <algorithm>
#include <bit>

namespace ev40 {

namespace {
using namespace chip::PWM;

constexpr chip::FieldName kInverter[BoardSignalList::kTimerOutputs] = {TCON_INVERTER0, TCON_INVERTER1, TCON_INVERTER2,
                                                                       TCON_INVERTER3, TCON_INVERTER4};
constexpr chip::FieldName kUpdate[BoardSignalList::kTimerOutputs] = {TCON_UPDATE0, TCON_UPDATE1, TCON_UPDATE2,
                                                                     TCON_UPDATE3, TCON_UPDATE4};

Level level_of(bool high) { return high ? Level::High : Level::Low; }
}  // namespace

// ---- PwmOutput: in ticks from count_.base_cycle, the first segment runs from the count at the
// base down to 0 with the latched TCMPn; each later one, a period, from TCNTBn down to 0 with
// TCMPBn.

void PwmOutput::set(const PwmTimers::Count& count, uint32_t compare_buffer, bool inverted, bool manual_update,
                    uint64_t now)
{
    // Must come before buffer_ and count_ are overwritten: compare_at() needs the old ones to tell
    // which compare value the period under way began with.
    latched_ = !started_ || manual_update ? compare_buffer : compare_at(now);
    buffer_ = compare_buffer;
    inverted_ = inverted;
    started_ = true;
    count_ = count;
    // A period under way becomes the first segment, with the TCMPn it began with.
    if (count_.counting && count_.tick && count_.auto_reload) {
        // Moves the base to the start of the current period. With at_base 3, reload 9, tick 1,
        // base 0 and now 17, `into` is 13 % 10 = 3, so the base becomes 14 and the count there 9;
        // the count at 17 is still 6. Without this, high_at_tick() would apply the new buffer_ to
        // a period that began with the old value.
        const uint64_t ticks = (now - count_.base_cycle) / count_.tick;
        if (ticks > count_.at_base) {
            const uint64_t into = (ticks - count_.at_base - 1) % (uint64_t(count_.reload) + 1);
            count_.base_cycle += (ticks - into) * count_.tick;
            count_.at_base = count_.reload;
        }
    }
}

uint32_t PwmOutput::compare_at(uint64_t cycle) const
{
    // With no reload ahead, nothing can replace the latched value.
    if (!count_.counting || !count_.tick || !count_.auto_reload) return latched_;
    return (cycle - count_.base_cycle) / count_.tick > count_.at_base ? buffer_ : latched_;
}

bool PwmOutput::high_at_tick(uint64_t tick) const
{
    // With at_base 5 and TCMPn 2, ticks 0 to 2 (counts 5, 4, 3) are low and ticks 3 to 5 are high.
    if (tick <= count_.at_base) return count_.at_base - tick <= latched_;
    if (!count_.auto_reload) return true;  // stopped at 0
    const uint64_t into = (tick - count_.at_base - 1) % (uint64_t(count_.reload) + 1);
    return count_.reload - into <= buffer_;
}

bool PwmOutput::level_at(uint64_t cycle) const
{
    // A timer that is not counting has no ticks to divide by, so its held count is compared
    // directly.
    const bool high = !count_.counting || !count_.tick ? count_.held <= latched_
                                                       : high_at_tick((cycle - count_.base_cycle) / count_.tick);
    return high != inverted_;
}

// Looks for edges of the level before the inverter, since inverting swaps the levels but moves no
// edge. A one-shot timer that is already high has no further edge, nor does a reloading one whose
// compare value is at or above the reload.
uint64_t PwmOutput::next_change(uint64_t cycle) const
{
    if (!count_.counting || !count_.tick) return kNoChange;
    const uint64_t tick = (cycle - count_.base_cycle) / count_.tick;
    const uint64_t reload = count_.reload;
    uint64_t at = kNoChange;  // in ticks
    if (tick <= count_.at_base) {
        if (!high_at_tick(tick)) at = count_.at_base - latched_;  // the count reaches TCMPn
        else if (count_.auto_reload && reload > buffer_) at = uint64_t(count_.at_base) + 1;  // the reload
    } else if (count_.auto_reload && reload > buffer_) {
        const uint64_t into = (tick - count_.at_base - 1) % (reload + 1);
        const uint64_t period = tick - into;
        // With reload 9 and TCMPBn 3, a period starting at tick P is low for 6 ticks, rises at P +
        // 6 and falls at P + 10, the next reload.
        at = into < reload - buffer_ ? period + reload - buffer_ : period + reload + 1;
    }
    return at == kNoChange ? kNoChange : count_.base_cycle + at * count_.tick;
}

// ---- TimerOutputs

void TimerOutputs::set(const PwmTimers& timers, uint64_t now)
{
    const uint32_t tcon = timers.tcon();
    for (unsigned t = 0; t < raw_.size(); ++t) {
        raw_[t].set(timers.count_state(t), timers.compare_buffer(t), kInverter[t].test(tcon), kUpdate[t].test(tcon), now);
        raw_next_[t] = raw_[t].next_change(now);
    }
    const bool raw0 = raw_[0].level_at(now);
    // The time of the last change is kept when the level is the same, so a register write in
    // mid-pulse does not restart the dead-zone delay.
    if (!started_ || raw0 != raw0_) raw0_since_ = now;
    raw0_ = raw0;
    dead_zone_cycles_ = TCON_DEADZONE.test(tcon) ? uint64_t(timers.dead_zone_length()) * timers.tick_cycles(0) : kNoChange;
    last_ = now;
    update(now);
    // Set only after update(), which reports every output while started_ is false.
    started_ = true;
}

// With a dead zone of 10 cycles and timer 0 rising at 100, TOUT1 falls at 100 and TOUT0 rises at
// 110.
bool TimerOutputs::pin_level(unsigned output, uint64_t cycle) const
{
    if (!dead_zone() || output > 1) return raw_[output].level_at(cycle);
    // TOUT0 follows the output, TOUT1 its inverse, each rising only once the dead zone is over.
    return (output == 0) == raw0_ && cycle - raw0_since_ >= dead_zone_cycles_;
}

uint64_t TimerOutputs::next() const
{
    uint64_t next = *std::min_element(raw_next_.begin(), raw_next_.end());
    if (dead_zone()) {
        const uint64_t rise = raw0_since_ + dead_zone_cycles_;
        // A delayed rise counts only if it is still ahead and comes before timer 0 changes again.
        // For a pulse from 100 to 110 with a dead zone of 10, the rise at 110 is not below 110, so
        // the pin stays low.
        if (rise > last_ && rise < raw_next_[0]) next = std::min(next, rise);
    }
    return next;
}

void TimerOutputs::fire(uint64_t cycle)
{
    for (unsigned t = 0; t < raw_.size(); ++t) {
        // The match is exact, so cycles have to come from next(), in order. A dead-zone rise
        // matches no timer and is handled by update() alone.
        if (raw_next_[t] != cycle) continue;
        raw_next_[t] = raw_[t].next_change(cycle);
        if (t == 0) {
            raw0_ = raw_[0].level_at(cycle);
            raw0_since_ = cycle;
        }
    }
    last_ = cycle;
    update(cycle);
}

void TimerOutputs::update(uint64_t cycle)
{
    for (unsigned o = 0; o < levels_.size(); ++o) {
        const Level level = level_of(pin_level(o, cycle));
        if (started_ && level == levels_[o]) continue;
        levels_[o] = level;
        out_(o, cycle, level);
    }
}

// ---- SerialLine

uint64_t SerialLine::bits(const Uart::Frame& f) const
{
    // Eight data bits, no parity and one stop bit make 10.
    return 1 + f.data_bits + (f.parity >= chip::UART::ULCON_PMD_ODD ? 1 : 0) + f.stop_bits;
}

// Start bit, data bits LSB first, parity, stop bits. A break holds the line low throughout; a
// parity error sends the other parity bit, a frame error a low first stop bit.
Level SerialLine::bit(const Uart::Frame& f, uint64_t index) const
{
    using Fault = Uart::LineFault;
    if (index == 0 || f.fault == Fault::Break) return Level::Low;
    if (index <= f.data_bits) return level_of((f.byte >> (index - 1)) & 1);
    const bool has_parity = f.parity >= chip::UART::ULCON_PMD_ODD;
    if (index == uint64_t(f.data_bits) + 1 && has_parity) {
        // Odd parity brings the total of ones to an odd number: 0x41 has two ones, so its parity
        // bit is 1 for odd and 0 for even.
        const bool odd_ones = std::popcount(unsigned(f.byte)) & 1;
        bool high = false;
        switch (f.parity) {
        case chip::UART::ULCON_PMD_ODD: high = !odd_ones; break;
        case chip::UART::ULCON_PMD_EVEN: high = odd_ones; break;
        case chip::UART::ULCON_PMD_FORCED1: high = true; break;
        default: high = false; break;
        }
        return level_of(f.fault == Fault::Parity ? !high : high);
    }
    const bool first_stop = index == uint64_t(f.data_bits) + 1 + (has_parity ? 1 : 0);
    return level_of(!(first_stop && f.fault == Fault::Frame));
}

void SerialLine::add(const Uart::Frame& frame)
{
    // A frame with zero bit_cycles is refused because fire() divides by it.
    if (!frame.active || frame.start == last_start_ || !frame.bit_cycles) return;
    last_start_ = frame.start;
    while (!frames_.empty() && frames_.front().end <= frame.start) {
        frames_.pop_front();
        // bit_ counts within the front frame, so it starts over whenever that frame is dropped.
        bit_ = 0;
    }
    frames_.push_back(frame);
}

uint64_t SerialLine::next() const
{
    if (frames_.empty()) return kNoChange;
    const Uart::Frame& first = frames_.front();
    // Equal neighbouring bits make no edge. For byte 0x00 with 8 data bits and no parity, the line
    // falls at bit 0 and next rises at bit 9, the stop bit.
    for (uint64_t i = bit_; i < bits(first); ++i)
        if (bit(first, i) != level_) return first.start + i * first.bit_cycles;
    // The line idles high after a frame: one that ends low (a break, a frame error's stop bit)
    // rises at its end, else the next change is the next frame's start bit.
    if (level_ == Level::Low) return first.end;
    return frames_.size() > 1 ? frames_[1].start : kNoChange;
}

void SerialLine::fire(uint64_t cycle)
{
    // Ended frames go first, so when another starts at that same cycle its start bit decides the
    // level, and a break followed by it shows no rise.
    while (!frames_.empty() && cycle >= frames_.front().end) {
        frames_.pop_front();
        bit_ = 0;
    }
    Level level = Level::High;
    if (!frames_.empty() && cycle >= frames_.front().start) {
        const Uart::Frame& f = frames_.front();
        const uint64_t index = (cycle - f.start) / f.bit_cycles;
        level = bit(f, index);
        bit_ = index + 1;
    }
    if (level == level_) return;
    level_ = level;
    out_(0, cycle, level);
}

// ---- FramePulse

void FramePulse::set(bool enabled, uint64_t origin, uint64_t frame_cycles, uint64_t line_cycles, uint64_t now)
{
    enabled_ = enabled && frame_cycles > 0;
    // Keeps cycle - origin_ from wrapping below zero for cycles from `now` on.
    origin_ = std::min(origin, now);
    // At least 1, as it is used as a divisor.
    frame_ = std::max<uint64_t>(frame_cycles, 1);
    line_ = line_cycles;
    fire(now);
}

bool FramePulse::high_at(uint64_t cycle) const { return enabled_ && (cycle - origin_) % frame_ < line_; }

uint64_t FramePulse::change_after(uint64_t cycle) const
{
    // A pulse of no length or of a whole frame never changes level.
    if (!enabled_ || line_ == 0 || line_ >= frame_) return kNoChange;
    const uint64_t into = (cycle - origin_) % frame_;
    return into < line_ ? cycle - into + line_ : cycle - into + frame_;
}

void FramePulse::fire(uint64_t cycle)
{
    // Computed before the early return; otherwise next() would keep naming a cycle already
    // handled.
    next_ = change_after(cycle);
    const Level level = level_of(high_at(cycle));
    if (level == level_) return;
    level_ = level;
    out_(0, cycle, level);
}

// ---- IicLines

// Edges already past when the interface began the operation are made at `now`.
void IicLines::set(const IicController::Wave& wave, uint64_t now)
{
    // Replaces what was left of the previous operation. The wave's own line levels are applied
    // first, then its edges on top of them.
    edges_ = wave.edges;
    next_ = 0;
    for (unsigned line = 0; line < 2; ++line) {
        const Level level = level_of(line == IicController::kScl ? wave.scl : wave.sda);
        if (level == levels_[line]) continue;
        levels_[line] = level;
        out_(line, now, level);
    }
    while (next() <= now) fire(now);
}

void IicLines::fire(uint64_t cycle)
{
    // Relies on the edges being in cycle order. All edges due by `cycle` are made in one call,
    // each reported at its own cycle.
    for (; next_ < edges_.size() && edges_[next_].cycle <= cycle; ++next_) {
        const IicController::Edge& e = edges_[next_];
        const Level level = level_of(e.level != 0);
        if (level == levels_[e.line]) continue;
        levels_[e.line] = level;
        out_(e.line, e.cycle, level);
    }
}

// ---- IisLines

void IisLines::set(const IisInterface::Timing& timing, uint64_t now)
{
    timing_ = timing;
    // Running timing that started before `now` is entered at its start, so the first levels are
    // reported at that earlier cycle.
    next_ = timing.running ? std::min(timing.start, now) : now;
    fire(next_);
}

void IisLines::fire(uint64_t cycle)
{
    const IisInterface::Lines lines = IisInterface::lines_at(timing_, cycle);
    const bool levels[3] = {lines.lrck, lines.sclk, lines.sdo};
    for (unsigned line = 0; line < 3; ++line) {
        const Level level = level_of(levels[line]);
        if (level == levels_[line]) continue;
        levels_[line] = level;
        out_(line, cycle, level);
    }
    const uint64_t next = IisInterface::next_change(timing_, cycle);
    next_ = next == UINT64_MAX ? kNoChange : next;
}

// ---- BusyLine

void BusyLine::set(bool busy, uint64_t end, uint64_t now)
{
    // An end already past is moved up to `now`, so next() does not point backwards. A new request
    // while the line is high only moves its end.
    end_ = busy ? std::max(end, now) : kNoChange;
    const Level level = level_of(busy);
    if (level == level_) return;
    level_ = level;
    out_(0, now, level);
}

void BusyLine::fire(uint64_t cycle)
{
    // Cleared first, so the same end is not offered again.
    end_ = kNoChange;
    if (level_ == Level::Low) return;
    level_ = Level::Low;
    out_(0, cycle, Level::Low);
}

}  // namespace ev40
