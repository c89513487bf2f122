// Decoding of ARM-state instruction words: register fields, instruction classes, condition
// codes and transfer offsets. The cycle model, fast-forward and the access locator all classify
// instructions here.
#pragma once

#include <bit>
#include <cstdint>

#include "core/bits.h"

namespace ev40::arm {

inline uint32_t cond(uint32_t w) { return w >> 28; }
inline uint32_t rn(uint32_t w) { return ev40::field(w, 16, 4); }
inline uint32_t rd(uint32_t w) { return ev40::field(w, 12, 4); }
inline uint32_t rm(uint32_t w) { return ev40::field(w, 0, 4); }
inline uint32_t opcode(uint32_t w) { return ev40::field(w, 21, 4); }  // of a data-processing instruction
inline bool is_load(uint32_t w) { return w >> 20 & 1; }    // of a transfer
inline bool sets_flags(uint32_t w) { return w >> 20 & 1; }  // of a data-processing instruction
inline bool immediate_operand(uint32_t w) { return w >> 25 & 1; }  // of a data-processing instruction
inline uint32_t register_count(uint32_t w) { return uint32_t(std::popcount(w & 0xffffu)); }  // LDM, STM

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

inline bool is_branch(uint32_t w) { return ev40::field(w, 25, 3) == 5; }  // B, BL
inline bool is_branch_exchange(uint32_t w) { return (w & 0x0ffffff0) == 0x012fff10; }  // BX
inline bool is_single_transfer(uint32_t w) { return ev40::field(w, 26, 2) == 1; }  // LDR, STR, LDRB, STRB
inline bool is_block_transfer(uint32_t w) { return ev40::field(w, 25, 3) == 4; }   // LDM, STM
inline bool is_undefined(uint32_t w) { return ev40::field(w, 25, 3) == 3 && (w >> 4 & 1); }
// Multiplies, swaps and half-word transfers share the data-processing space with bits 7 and 4 set.
inline bool is_extension(uint32_t w) { return (w & 0x0e000090) == 0x00000090; }
inline bool is_half_transfer(uint32_t w) { return is_extension(w) && ev40::field(w, 5, 2) != 0; }  // LDRH, STRH, LDRSB, LDRSH
inline bool is_swap(uint32_t w) { return (w & 0x0fb00ff0) == 0x01000090; }
inline bool is_multiply(uint32_t w) { return (w & 0x0fc000f0) == 0x00000090; }
inline bool is_long_multiply(uint32_t w) { return (w & 0x0f8000f0) == 0x00800090; }
// Data processing, with MRS and MSR (and BX) among its encodings.
inline bool is_data_processing(uint32_t w) { return ev40::field(w, 26, 2) == 0 && !is_extension(w); }
inline bool is_compare(uint32_t w) { return opcode(w) >= 8 && opcode(w) <= 11; }  // TST TEQ CMP CMN
inline bool is_status_access(uint32_t w) { return is_data_processing(w) && is_compare(w) && !sets_flags(w); }  // MRS, MSR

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

// The value of a data-processing instruction's immediate operand: 8 bits rotated right by twice bits 11-8.
inline uint32_t rotated_immediate(uint32_t w)
{
    const uint32_t rot = ev40::field(w, 8, 4) * 2, imm = ev40::field(w, 0, 8);
    return rot ? (imm >> rot | imm << (32 - rot)) : imm;
}

// Whether a single or half-word transfer takes its offset from Rm (bits 3-0).
inline bool offset_from_register(uint32_t w) { return is_single_transfer(w) ? (w >> 25 & 1) : !(w >> 22 & 1); }

// The unsigned offset of a single or half-word transfer; `rm` is the value of Rm as the
// caller sees it, `carry` the C flag (for RRX).
inline uint32_t transfer_offset(uint32_t w, uint32_t rm, bool carry)
{
    if (is_single_transfer(w))
        return offset_from_register(w) ? shifted(rm, ev40::field(w, 5, 2), ev40::field(w, 7, 5), carry) : ev40::field(w, 0, 12);
    return offset_from_register(w) ? rm : ev40::field(w, 8, 4) << 4 | ev40::field(w, 0, 4);
}

}  // namespace ev40::arm
