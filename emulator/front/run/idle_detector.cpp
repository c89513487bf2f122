#include "front/run/idle_detector.h"

namespace ev40 {

void IdleDetector::observe(const std::vector<BusAccess>& accesses, uint64_t min_cycles)
{
    for (const BusAccess& a : accesses) {
        // Little-endian: a read of any size at the register's address holds its bit 2.
        const bool pen_line = !a.write && a.address == kPdatg;
        if (pen_line && (a.value >> kPenDownBit & 1) != 0) {
            if (reads_++ == 0) first_cycle_ = a.cycle;
            last_cycle_ = a.cycle;
            continue;
        }
        // A pen-down reading, or the ports driven (a plate scan): not waiting any more.
        if (pen_line || (a.write && a.address >= kPortsBase && a.address < kPortsEnd)) reads_ = 0;
    }
    idle_ = reads_ >= kMinReads && last_cycle_ - first_cycle_ >= min_cycles;
}

}  // namespace ev40
