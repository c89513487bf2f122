// The waveforms of the board's signals between two changes of the parts that make them,
// computed from those parts' state: the timers' PWM outputs, a serial line's frames, the LCD's
// frame pulse, a DMA channel's busy line, IIC's and IIS's lines. Each wave tells the next cycle one of its outputs
// changes and makes that change when asked; nothing is stepped cycle by cycle, so a stretch the
// core skipped is as cheap as its edges.
//
// The timer outputs, as the user's manual ("PWM timer") gives them, read so:
// - a timer's output is high from the tick its count equals TCMPn down through 0, and low from
//   the reload on while the count is above TCMPn: high TCMPn + 1 ticks of a period of
//   TCNTBn + 1 (the model's period); a TCMPn at or above TCNTBn keeps it high, and a stopped
//   timer holds the level of its held count (after a manual update, low);
// - TCMPn is TCMPBn latched at the manual update and at every reload, so a TCMPBn written
//   during a period takes effect at the next one (the double buffer);
// - TCON's inverter bit inverts the output;
// - with TCON's dead zone on, timer 0's output goes to TOUT0 with each rise delayed by TCFG0's
//   dead-zone length in ticks of timer 0, and its inverse to TOUT1 with the same delay on its
//   rises; a pulse no longer than the dead zone leaves its pin low. Timer 1's own output then
//   reaches no pin.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>

#include "devices/iic.h"
#include "devices/iis.h"
#include "devices/pwm_timers.h"
#include "devices/uart.h"
#include "observe/signal_list.h"

namespace ev40 {

constexpr uint64_t kNoChange = UINT64_MAX;

// Where a wave's changes go: output number, cycle, level.
using WaveOutput = std::function<void(unsigned output, uint64_t cycle, Level level)>;

// One timer's output before the dead zone.
class PwmOutput {
public:
    // The timer as it is from `now` on, after a change of its registers (or at the start).
    void set(const PwmTimers::Count& count, uint32_t compare_buffer, bool inverted, bool manual_update, uint64_t now);
    bool level_at(uint64_t cycle) const;
    // The first cycle after `cycle` at which the level differs, kNoChange when it never will.
    uint64_t next_change(uint64_t cycle) const;

private:
    bool high_at_tick(uint64_t tick) const;  // before the inverter
    uint32_t compare_at(uint64_t cycle) const;

    PwmTimers::Count count_{};
    uint32_t latched_ = 0;  // TCMPn from count_.base_cycle to the next reload
    uint32_t buffer_ = 0;   // TCMPBn, latched at every reload
    bool inverted_ = false;
    bool started_ = false;
};

// The five timer outputs as they reach TOUT0-4, the dead zone included.
class TimerOutputs {
public:
    explicit TimerOutputs(WaveOutput out) : out_(std::move(out)) {}
    // The timers' registers and counts as they are from `now`; outputs that change there change.
    void set(const PwmTimers& timers, uint64_t now);
    Level level(unsigned output) const { return levels_[output]; }
    uint64_t next() const;
    void fire(uint64_t cycle);

private:
    bool dead_zone() const { return dead_zone_cycles_ != kNoChange; }
    bool pin_level(unsigned output, uint64_t cycle) const;
    void update(uint64_t cycle);

    WaveOutput out_;
    std::array<PwmOutput, BoardSignalList::kTimerOutputs> raw_;
    std::array<uint64_t, BoardSignalList::kTimerOutputs> raw_next_{};
    std::array<Level, BoardSignalList::kTimerOutputs> levels_{};
    uint64_t dead_zone_cycles_ = kNoChange;  // kNoChange: off
    bool raw0_ = false;                      // timer 0's output, and since when it has held it
    uint64_t raw0_since_ = 0;
    uint64_t last_ = 0;                      // the latest cycle set or fired
    bool started_ = false;
};

// A serial line: idle high, each frame's bits at their cycles.
class SerialLine {
public:
    explicit SerialLine(WaveOutput out) : out_(std::move(out)) {}
    // A frame the UART began (again the same one is ignored); frames follow one another.
    void add(const Uart::Frame& frame);
    Level level() const { return level_; }
    uint64_t next() const;
    void fire(uint64_t cycle);

private:
    Level bit(const Uart::Frame& frame, uint64_t index) const;
    uint64_t bits(const Uart::Frame& frame) const;

    WaveOutput out_;
    std::deque<Uart::Frame> frames_;  // the one on the line first
    uint64_t bit_ = 0;                // of the first frame: the next bit to go out
    uint64_t last_start_ = UINT64_MAX;
    Level level_ = Level::High;
};

// The LCD's frame pulse: high for the first line of every frame while the refresh runs.
class FramePulse {
public:
    explicit FramePulse(WaveOutput out) : out_(std::move(out)) {}
    void set(bool enabled, uint64_t origin, uint64_t frame_cycles, uint64_t line_cycles, uint64_t now);
    Level level() const { return level_; }
    uint64_t next() const { return next_; }
    void fire(uint64_t cycle);

private:
    bool high_at(uint64_t cycle) const;
    uint64_t change_after(uint64_t cycle) const;

    WaveOutput out_;
    bool enabled_ = false;
    uint64_t origin_ = 0, frame_ = 1, line_ = 0;
    uint64_t next_ = kNoChange;
    Level level_ = Level::Low;
};

// IIC's SCL and SDA (outputs 0 and 1): the edges of the operation under way, as the interface
// worked them out when it began; the lines hold between operations.
class IicLines {
public:
    explicit IicLines(WaveOutput out) : out_(std::move(out)) {}
    // The interface's wave as it is at `now`: its edges up to now are made at once.
    void set(const IicController::Wave& wave, uint64_t now);
    Level level(unsigned line) const { return levels_[line]; }
    uint64_t next() const { return next_ < edges_.size() ? edges_[next_].cycle : kNoChange; }
    void fire(uint64_t cycle);

private:
    WaveOutput out_;
    std::vector<IicController::Edge> edges_;
    size_t next_ = 0;
    std::array<Level, 2> levels_{Level::High, Level::High};
};

// IIS's LRCK, SCLK and SDO (outputs 0, 1 and 2) through the half frame under way.
class IisLines {
public:
    explicit IisLines(WaveOutput out) : out_(std::move(out)) {}
    void set(const IisInterface::Timing& timing, uint64_t now);
    Level level(unsigned line) const { return levels_[line]; }
    uint64_t next() const { return next_; }
    void fire(uint64_t cycle);

private:
    WaveOutput out_;
    IisInterface::Timing timing_;
    uint64_t next_ = kNoChange;
    std::array<Level, 3> levels_{Level::High, Level::Low, Level::Low};
};

// A DMA channel's busy line: high from the start of a request to its end, or until it stops.
class BusyLine {
public:
    explicit BusyLine(WaveOutput out) : out_(std::move(out)) {}
    // busy: the channel runs a request ending at `end`; else it stopped at `now`.
    void set(bool busy, uint64_t end, uint64_t now);
    Level level() const { return level_; }
    uint64_t next() const { return end_; }
    void fire(uint64_t cycle);

private:
    WaveOutput out_;
    uint64_t end_ = kNoChange;
    Level level_ = Level::Low;
};

}  // namespace ev40
