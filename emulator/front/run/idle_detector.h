// Tells, from the core's register accesses alone, when the program sits waiting for a touch:
// it keeps reading the port G data register (PG2 is the pen-down line) and finds the pen up,
// without driving the panel's plates (port E) in between, for a while of virtual time.
#pragma once

#include <cstdint>

#include "chip_addresses.h"
#include "chip_registers.h"

namespace ev40 {

class IdleDetector {
public:
    static constexpr uint32_t kPdatg = chip_addresses::PDATG;
    static constexpr uint32_t kPortsBase = chip_registers::PORTS.base;
    static constexpr uint32_t kPortsEnd = chip_registers::PORTS.base + chip_registers::PORTS.size;
    static constexpr unsigned kPenDownBit = 2;
    static constexpr unsigned kMinReads = 8;

    // Starts a new watch: only accesses after this count.
    void restart()
    {
        reads_ = 0;
        idle_ = false;
    }
    // Each register access of the core, in order, as the board's events tell them.
    void access(bool write, uint32_t address, uint32_t value, uint64_t cycle);
    // Decides, after the accesses of a step, whether the program waits: `min_cycles` is how
    // long the polling must have lasted (the board's cycles for a millisecond, say).
    void settle(uint64_t min_cycles) { idle_ = reads_ >= kMinReads && last_cycle_ - first_cycle_ >= min_cycles; }
    bool idle() const { return idle_; }

private:
    unsigned reads_ = 0;
    uint64_t first_cycle_ = 0;
    uint64_t last_cycle_ = 0;
    bool idle_ = false;
};

}  // namespace ev40
