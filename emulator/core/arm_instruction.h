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

// The barrel shifter on an immediate amount (0-31): type LSL, LSR, ASR, ROR; amount 0 means
// LSR #32, ASR #32 and RRX for the last three.
inline uint32_t shifted(uint32_t value, uint32_t type, uint32_t amount, bool carry)
{
    switch (type) {
    case 0: return amount ? value << amount : value;
    case 1: return amount ? value >> amount : 0;
    case 2: return amount ? uint32_t(int32_t(value) >> amount) : (value & 0x80000000u ? ~0u : 0);
    default: return amount ? (value >> amount | value << (32 - amount)) : ((carry ? 0x80000000u : 0) | value >> 1);
    }
}

// Whether a single or half-word transfer takes its offset from Rm (bits 3-0).
inline bool offset_from_register(uint32_t w) { return is_single_transfer(w) ? (w >> 25 & 1) : !(w >> 22 & 1); }

// The unsigned offset of a single or half-word transfer; `rm` is the value of Rm as the
// caller sees it, `carry` the C flag (for RRX).
inline uint32_t transfer_offset(uint32_t w, uint32_t rm, bool carry)
{
    if (is_single_transfer(w))
        return offset_from_register(w) ? shifted(rm, field(w, 6, 5), field(w, 11, 7), carry) : field(w, 11, 0);
    return offset_from_register(w) ? rm : field(w, 11, 8) << 4 | field(w, 3, 0);
}

}  // namespace ev40::arm
