// Bit fields of register values and instruction words.
#pragma once

#include <cstdint>

namespace ev40 {

// The `width` bits of `value` starting at bit `low` (width below 32).
inline uint32_t field(uint32_t value, unsigned low, unsigned width) { return (value >> low) & ((1u << width) - 1); }

}  // namespace ev40
