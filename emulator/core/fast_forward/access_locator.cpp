#include "core/fast_forward/access_locator.h"

#include <vector>

#include "core/fast_forward/arm_instruction.h"

namespace ev40 {

namespace {

// What one instruction accesses, and which registers its address depends on and it writes.
struct Transfer {
    bool is_transfer = false;
    bool load = false, store = false;
    uint32_t low = 0, high = 0;  // [low, high) bytes touched
    uint32_t address_regs = 0;   // bit mask
};

uint32_t reg_value(const uint32_t* regs, uint32_t n, uint32_t pc) { return n == 15 ? pc + 8 : regs[n]; }

Transfer decode_transfer(uint32_t w, uint32_t pc, const uint32_t* regs, uint32_t cpsr)
{
    Transfer t;
    const uint32_t rn = arm::rn(w);
    const bool pre = w >> 24 & 1, up = w >> 23 & 1, load = w >> 20 & 1;
    const uint32_t base = reg_value(regs, rn, pc);
    auto single = [&](unsigned size) {
        const uint32_t rm = arm::rm(w);
        const uint32_t offset = arm::transfer_offset(w, reg_value(regs, rm, pc), cpsr >> 29 & 1);
        const uint32_t ea = pre ? (up ? base + offset : base - offset) : base;
        t = {true, load, !load, ea, ea + size, (1u << rn) | (arm::offset_from_register(w) ? 1u << rm : 0)};
    };
    if (arm::is_single_transfer(w)) {
        single((w >> 22 & 1) ? 1 : 4);
    } else if (arm::is_block_transfer(w)) {
        const uint32_t span = 4 * arm::register_count(w);
        const uint32_t low = up ? (pre ? base + 4 : base) : (pre ? base - span : base - span + 4);
        t = {true, load, !load, low, low + span, 1u << rn};
    } else if (arm::is_swap(w)) {  // a read and a write
        const unsigned size = (w >> 22 & 1) ? 1 : 4;
        t = {true, true, true, base, base + size, 1u << rn};
    } else if (arm::is_half_transfer(w)) {
        single(field(w, 5, 2) == 2 ? 1 : 2);
    }
    return t;
}

// Registers an instruction may write (a superset is fine: it only makes a match less certain).
uint32_t written_regs(uint32_t w)
{
    const uint32_t rn = 1u << arm::rn(w), rd = 1u << arm::rd(w);
    const bool writeback = (w >> 21 & 1) || !(w >> 24 & 1);
    if (arm::is_single_transfer(w)) return (arm::is_load(w) ? rd : 0) | (writeback ? rn : 0);
    if (arm::is_block_transfer(w)) return (arm::is_load(w) ? (w & 0xffff) : 0) | (w >> 21 & 1 ? rn : 0);
    if (arm::is_branch(w)) return (w >> 24 & 1) ? 1u << 14 : 0;  // BL
    if (field(w, 26, 2) == 0) {
        if (arm::is_multiply(w)) return rn;  // MUL, MLA: Rd in 19..16
        if (arm::is_long_multiply(w)) return rn | rd;
        if (arm::is_swap(w)) return rd;
        if (arm::is_half_transfer(w)) return (arm::is_load(w) ? rd : 0) | (writeback ? rn : 0);
        if (arm::is_compare(w) && !arm::sets_flags(w)) return rd;  // MRS (and MSR, harmless)
        if (arm::is_compare(w)) return 0;                          // TST TEQ CMP CMN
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
    for (uint32_t pc = block.start; pc < block.start + block.size; pc += 4) words.push_back(fetch_word(pc));

    std::vector<Candidate> candidates;
    for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t pc = block.start + uint32_t(4 * i);
        if (!arm::condition_holds(arm::cond(words[i]), block.cpsr)) continue;
        const Transfer t = decode_transfer(words[i], pc, block.regs, block.cpsr);
        if (!t.is_transfer || (access.write ? !t.store : !t.load)) continue;
        if (access.address < t.low || access.address >= t.high) continue;
        bool settled = true;
        for (size_t j = i; j < words.size() && settled; ++j)
            if (written_regs(words[j]) & t.address_regs) settled = false;
        candidates.push_back({pc, t.address_regs, settled});
    }
    if (candidates.empty()) return block.start;
    // Candidates whose address registers stay as they are cannot have been passed already
    // without making this same access: count only those, in order.
    unsigned seen = 0;
    for (const Candidate& c : candidates) {
        if (!c.settled) continue;
        if (seen++ == occurrence) return c.pc;
    }
    return candidates.size() > occurrence ? candidates[occurrence].pc : candidates.back().pc;
}

}  // namespace ev40
