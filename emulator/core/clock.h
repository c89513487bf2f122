// The board's one virtual clock: MCLK cycles since power-on, and the time they took.
//
// Every device counts in MCLK cycles (timers, UART bit times, DMA, ADC, LCD refresh), so a
// change of the PLL changes the length of a cycle, not the devices' arithmetic. Time is kept
// in picoseconds: one cycle is 125000 ps at 8 MHz and 15625 ps at 64 MHz, both exact.
#pragma once

#include <cstdint>

namespace ev40 {

class StateReader;
class StateWriter;

class Clock {
public:
    static constexpr uint32_t kCrystalHz = 8'000'000;
    static constexpr uint64_t kPicosPerSecond = 1'000'000'000'000ull;
    // The longest virtual time a user may ask a run for (11.6 days): its picoseconds, added
    // to any time a run reaches, stay far inside the 64-bit counter (213 days).
    static constexpr double kMaxRequestSeconds = 1e6;
    // The latest time a save state may hold (116 days): ten of the longest runs, and a run
    // asked for from there still ends inside the counter.
    static constexpr uint64_t kMaxStateSeconds = 10'000'000;

    uint64_t cycles() const { return cycles_; }
    uint32_t mclk_hz() const { return mclk_hz_; }

    void advance(uint64_t n) { cycles_ += n; }
    // Time that passes with the core clock stopped (the PLL locking): no cycles elapse.
    void stall_picoseconds(uint64_t ps) { stalled_ps_ += ps; }
    void set_mclk(uint32_t hz);

    uint64_t picoseconds() const { return picoseconds_at(cycles_); }
    uint64_t picoseconds_at(uint64_t cycle) const;
    double seconds() const { return double(picoseconds()) / double(kPicosPerSecond); }
    double milliseconds() const { return double(picoseconds()) / 1e9; }
    // Cycles, at the current MCLK, that cover the given time (rounded up).
    uint64_t cycles_for_picoseconds(uint64_t ps) const;

    void reset();
    void save(StateWriter& out) const;
    void load(StateReader& in);

private:
    uint64_t cycles_ = 0;
    uint32_t mclk_hz_ = kCrystalHz;
    uint64_t base_cycles_ = 0;  // cycle count when MCLK last changed
    uint64_t base_ps_ = 0;      // time at that moment
    uint64_t stalled_ps_ = 0;
};

}  // namespace ev40
