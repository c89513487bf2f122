#include "front/run/idle_detector.h"

namespace ev40 {

void IdleDetector::access(bool write, uint32_t address, uint32_t value, uint64_t cycle)
{
    // Little-endian: a read of any size at the register's address holds its bit 2.
    const bool pen_line = !write && address == kPdatg;
    if (pen_line && (value >> kPenDownBit & 1) != 0) {
        if (reads_++ == 0) first_cycle_ = cycle;
        last_cycle_ = cycle;
        return;
    }
    // A pen-down reading, or the ports driven (a plate scan): not waiting any more.
    if (pen_line || (write && address >= kPortsBase && address < kPortsEnd)) reads_ = 0;
}

}  // namespace ev40
