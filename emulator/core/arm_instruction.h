// Small helpers for reading ARM-state instruction words: fields and condition codes.
#pragma once

#include <cstdint>

namespace ev40::arm {

inline uint32_t field(uint32_t word, int high, int low) { return (word >> low) & ((1u << (high - low + 1)) - 1); }

// Whether an instruction with condition field `cond` runs under the flags of `cpsr`.
inline bool condition_holds(uint32_t cond, uint32_t cpsr)
{
    const bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
    switch (cond) {
    case 0x0: return z;
    case 0x1: return !z;
    case 0x2: return c;
    case 0x3: return !c;
    case 0x4: return n;
    case 0x5: return !n;
    case 0x6: return v;
    case 0x7: return !v;
    case 0x8: return c && !z;
    case 0x9: return !c || z;
    case 0xa: return n == v;
    case 0xb: return n != v;
    case 0xc: return !z && n == v;
    case 0xd: return z || n != v;
    case 0xe: return true;
    default: return false;  // 0xf: unconditional space, not used by ARMv4T
    }
}

inline bool is_single_transfer(uint32_t w) { return field(w, 27, 26) == 1; }  // LDR, STR, LDRB, STRB
inline bool is_block_transfer(uint32_t w) { return field(w, 27, 25) == 4; }   // LDM, STM
inline bool is_half_transfer(uint32_t w)                                        // LDRH, STRH, LDRSB, LDRSH
{
    return field(w, 27, 25) == 0 && (w & 0x90) == 0x90 && field(w, 6, 5) != 0;
}
inline bool is_swap(uint32_t w) { return (w & 0x0fb00ff0) == 0x01000090; }
inline bool is_multiply(uint32_t w) { return (w & 0x0fc000f0) == 0x00000090; }
inline bool is_long_multiply(uint32_t w) { return (w & 0x0f8000f0) == 0x00800090; }
inline bool is_load(uint32_t w) { return w >> 20 & 1; }

}  // namespace ev40::arm
