// The S3CEV40's memory map, from the board's description (hardware/s3cev40.toml):
//   ROM, 2 MB at 0 (read-only to the program), the special function registers, the 7-segment
//   latch in bank 1, SDRAM, 8 MB in bank 6. Anything else is a bus error.
#pragma once

#include <chip_addresses.h>

#include "core/bus.h"

namespace ev40 {

struct MemoryRegion {
    static constexpr uint32_t kRomBase = board_addresses::ROM_BASE;
    static constexpr uint32_t kRomSize = board_addresses::ROM_SIZE;
    static constexpr uint32_t kRamBase = board_addresses::SDRAM_BASE;
    static constexpr uint32_t kRamSize = board_addresses::SDRAM_SIZE;
    static constexpr uint32_t kIoBase = board_addresses::IO_BASE;
    static constexpr uint32_t kIoSize = board_addresses::IO_SIZE;
    static constexpr uint32_t kSegsBase = board_addresses::SEGS;
    static constexpr uint32_t kSegsSize = board_addresses::SEGS_SIZE;
};

// The map the board's bus is built on: the register range and the latch are device windows.
inline MemoryMap s3cev40_memory_map()
{
    return MemoryMap{{MemoryRegion::kRomBase, MemoryRegion::kRomSize},
                     {MemoryRegion::kRamBase, MemoryRegion::kRamSize},
                     {{MemoryRegion::kIoBase, MemoryRegion::kIoSize}, {MemoryRegion::kSegsBase, MemoryRegion::kSegsSize}}};
}

}  // namespace ev40
