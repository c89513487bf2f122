// The S3CEV40's memory map, from the board's description (hardware/s3cev40.toml):
//   ROM, 2 MB at 0 (read-only to the program), the special function registers, the 7-segment
//   latch in bank 1, SDRAM, 8 MB in bank 6; the chip's internal memory at 0x10000000: 8 KB of
//   SRAM as far as the cache leaves it, then the cache's tag and LRU areas. Anything else is a
//   bus error.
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
    static constexpr uint32_t kSramBase = board_addresses::SRAM_BASE;
    static constexpr uint32_t kSramSize = board_addresses::SRAM_SIZE;
    static constexpr uint32_t kCacheAreasBase = board_addresses::CACHE_BASE;
    static constexpr uint32_t kCacheAreasSize = board_addresses::CACHE_SIZE;
};

// The map the board's bus is built on: the register range, the latch and the cache's areas
// are device windows.
inline MemoryMap s3cev40_memory_map()
{
    return MemoryMap{{MemoryRegion::kRomBase, MemoryRegion::kRomSize},
                     {MemoryRegion::kRamBase, MemoryRegion::kRamSize},
                     {{MemoryRegion::kIoBase, MemoryRegion::kIoSize},
                      {MemoryRegion::kSegsBase, MemoryRegion::kSegsSize},
                      {MemoryRegion::kCacheAreasBase, MemoryRegion::kCacheAreasSize}},
                     {MemoryRegion::kSramBase, MemoryRegion::kSramSize},
                     {MemoryRegion::kIoBase, MemoryRegion::kIoSize}};
}

}  // namespace ev40
