// Helpers for the 32-bit register windows of the on-chip peripherals: the bus hands a device
// the byte offset and the size of the core's access; the registers are words.
#pragma once

#include <cstdint>

namespace ev40 {

inline uint32_t word_offset(uint32_t offset) { return offset & ~3u; }

// The bytes a narrower read takes from a word register.
inline uint32_t narrow_read(uint32_t word, uint32_t offset, unsigned size)
{
    const unsigned shift = 8 * (offset & 3);
    return size >= 4 ? word : (word >> shift) & ((1u << (8 * size)) - 1);
}

// A narrower write merged into the register's current value.
inline uint32_t narrow_write(uint32_t old, uint32_t offset, uint32_t value, unsigned size)
{
    if (size >= 4) return value;
    const unsigned shift = 8 * (offset & 3);
    const uint32_t mask = ((1u << (8 * size)) - 1) << shift;
    return (old & ~mask) | ((value << shift) & mask);
}

}  // namespace ev40
