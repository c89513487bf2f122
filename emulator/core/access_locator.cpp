/*
 * Works out which ARM instruction of a block made a given data access, from the block, one
 * snapshot of registers and flags, and the access itself. locate_access fetches the block's words,
 * drops those whose condition fails, and has decode_transfer compute the bytes the others would
 * touch. Instructions whose range and direction fit become candidates. written_regs then tells
 * whether a candidate's address registers may change from there to the block's end, which decides
 * how much its computed address counts.
 */
#include "core/access_locator.h"

#include <vector>

namespace ev40 {

namespace {

uint32_t field(uint32_t w, int high, int low) { return (w >> low) & ((1u << (high - low + 1)) - 1); }

bool condition_holds(uint32_t instruction, uint32_t cpsr)
{
    const bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
    switch (instruction >> 28) {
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
    default: return false;
    }
}

// An amount of 0 has a special meaning for an immediate shift: LSR and ASR then shift by 32, and
// ROR becomes a one-bit rotate through carry, so value 3 with carry set gives 0x80000001. Shifting
// by 32 in C++ is undefined, hence the separate cases.
uint32_t shifted(uint32_t value, uint32_t type, uint32_t amount, bool carry)
{
    switch (type) {
    case 0: return amount ? value << amount : value;
    case 1: return amount ? value >> amount : 0;
    case 2: return amount ? uint32_t(int32_t(value) >> amount) : (value & 0x80000000u ? ~0u : 0);
    default: return amount ? (value >> amount | value << (32 - amount)) : ((carry ? 0x80000000u : 0) | value >> 1);
    }
}

// What one instruction accesses, and which registers its address depends on and it writes.
struct Transfer {
    bool is_transfer = false;
    bool load = false, store = false;
    uint32_t low = 0, high = 0;  // [low, high) bytes touched
    uint32_t address_regs = 0;   // bit mask
};

// In ARM state r15 reads as the instruction's own address plus 8.
uint32_t reg_value(const uint32_t* regs, uint32_t n, uint32_t pc) { return n == 15 ? pc + 8 : regs[n]; }

Transfer decode_transfer(uint32_t w, uint32_t pc, const uint32_t* regs, uint32_t cpsr)
{
    Transfer t;
    const uint32_t rn = field(w, 19, 16);
    const bool pre = w >> 24 & 1, up = w >> 23 & 1, load = w >> 20 & 1;
    const uint32_t base = reg_value(regs, rn, pc);
    auto single = [&](uint32_t offset, unsigned size, uint32_t extra_regs) {
        // A post-indexed transfer accesses the plain base; the offset only changes the register
        // afterwards.
        const uint32_t ea = pre ? (up ? base + offset : base - offset) : base;
        t = {true, load, !load, ea, ea + size, (1u << rn) | extra_regs};
    };
    if (field(w, 27, 26) == 1) {  // LDR, STR, LDRB, STRB
        const unsigned size = (w >> 22 & 1) ? 1 : 4;
        if (!(w >> 25 & 1)) {
            single(field(w, 11, 0), size, 0);
        } else {
            const uint32_t rm = field(w, 3, 0);
            single(shifted(reg_value(regs, rm, pc), field(w, 6, 5), field(w, 11, 7), cpsr >> 29 & 1), size, 1u << rm);
        }
    } else if (field(w, 27, 25) == 4) {  // LDM, STM
        uint32_t count = 0;
        for (uint32_t list = w & 0xffff; list; list &= list - 1) ++count;
        const uint32_t span = 4 * count;
        // The lowest register goes to the lowest address in both directions, so the range is
        // ascending even when the base counts down: STMDB of three registers with base 0x1000
        // touches 0xff4 up to, not including, 0x1000.
        const uint32_t low = up ? (pre ? base + 4 : base) : (pre ? base - span : base - span + 4);
        t = {true, load, !load, low, low + span, 1u << rn};
    } else if ((w & 0x0fb00ff0) == 0x01000090) {  // SWP, SWPB: a read and a write
        const unsigned size = (w >> 22 & 1) ? 1 : 4;
        // Both flags are set, so it fits a read as well as a write.
        t = {true, true, true, base, base + size, 1u << rn};
    } else if (field(w, 27, 25) == 0 && (w & 0x90) == 0x90 && field(w, 6, 5) != 0) {  // half-word, signed
        const unsigned size = field(w, 6, 5) == 2 ? 1 : 2;
        if (w >> 22 & 1) {
            // The 8-bit offset is split over two fields: 0xa and 0x4 give 0xa4.
            single(field(w, 11, 8) << 4 | field(w, 3, 0), size, 0);
        } else {
            const uint32_t rm = field(w, 3, 0);
            single(reg_value(regs, rm, pc), size, 1u << rm);
        }
    }
    return t;
}

// Registers an instruction may write (a superset is fine: it only makes a match less certain).
uint32_t written_regs(uint32_t w)
{
    const uint32_t rn = 1u << field(w, 19, 16), rd = 1u << field(w, 15, 12);
    // Post-indexed transfers change the base even with bit 21 clear.
    const bool writeback = (w >> 21 & 1) || !(w >> 24 & 1);
    if (field(w, 27, 26) == 1) return (w >> 20 & 1 ? rd : 0) | (writeback ? rn : 0);
    if (field(w, 27, 25) == 4) return (w >> 20 & 1 ? (w & 0xffff) : 0) | (w >> 21 & 1 ? rn : 0);
    if (field(w, 27, 25) == 5) return (w >> 24 & 1) ? 1u << 14 : 0;  // BL
    if (field(w, 27, 26) == 0) {
        if ((w & 0x0fc000f0) == 0x00000090) return rn;                 // MUL, MLA: Rd in 19..16
        if ((w & 0x0f8000f0) == 0x00800090) return rn | rd;            // long multiplies
        if ((w & 0x0fb00ff0) == 0x01000090) return rd;                 // SWP
        if (field(w, 27, 25) == 0 && (w & 0x90) == 0x90 && field(w, 6, 5) != 0)
            return (w >> 20 & 1 ? rd : 0) | (writeback ? rn : 0);
        const uint32_t opcode = field(w, 24, 21);
        if (opcode >= 8 && opcode <= 11 && !(w >> 20 & 1)) return rd;  // MRS (and MSR, harmless)
        if (opcode >= 8 && opcode <= 11) return 0;                     // TST TEQ CMP CMN
        return rd;
    }
    return 0;
}

}  // namespace

uint32_t locate_access(const BlockState& block, const DataAccess& access, unsigned occurrence,
                       const std::function<uint32_t(uint32_t)>& fetch_word)
{
    struct Candidate {
        uint32_t pc;
        uint32_t address_regs;
        bool settled;  // no instruction from it to the block's end changes its address registers
    };
    std::vector<uint32_t> words;
    // Steps of 4 bytes: the block is taken as ARM code, not Thumb.
    for (uint32_t pc = block.start; pc < block.start + block.size; pc += 4) words.push_back(fetch_word(pc));

    std::vector<Candidate> candidates;
    for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t pc = block.start + uint32_t(4 * i);
        if (!condition_holds(words[i], block.cpsr)) continue;
        const Transfer t = decode_transfer(words[i], pc, block.regs, block.cpsr);
        if (!t.is_transfer || (access.write ? !t.store : !t.load)) continue;
        if (access.address < t.low || access.address >= t.high) continue;
        bool settled = true;
        // Starts at the instruction itself, because LDR r0, [r0] or a writeback changes the very
        // register its address came from.
        for (size_t j = i; j < words.size() && settled; ++j)
            if (written_regs(words[j]) & t.address_regs) settled = false;
        candidates.push_back({pc, t.address_regs, settled});
    }
    if (candidates.empty()) return block.start;
    // Candidates whose address registers stay as they are cannot have been passed already
    // without making this same access: count only those, in order.
    unsigned seen = 0;
    // occurrence counts from 0. With A settled and B after it not, 0 gives A; 1 runs out of
    // settled ones and takes B by its place among all candidates, and anything higher gives the
    // last candidate.
    for (const Candidate& c : candidates) {
        if (!c.settled) continue;
        if (seen++ == occurrence) return c.pc;
    }
    return candidates.size() > occurrence ? candidates[occurrence].pc : candidates.back().pc;
}

}  // namespace ev40
