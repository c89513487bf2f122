/*
 * Prices instructions from their encoding alone and remembers the price of whole blocks. A word is
 * first sorted into counts of sequential and non-sequential code and data accesses plus internal
 * cycles, which a memory timing then turns into cycles. The timing depends on where the code lies
 * and on what the cache is doing, so remembered prices hold only until the code or the cache
 * configuration changes; forget and clear drop them. Cache line fills are added to the run that
 * causes them and are not remembered.
 */
#include "core/cycle_cost.h"

#include <algorithm>

#include <bit>

#include "core/cache.h"
#include "core/fast_forward/arm_instruction.h"

namespace ev40 {

namespace {
constexpr uint32_t I = CycleTiming::kInternal;
constexpr uint32_t M = CycleTiming::kMultiplyInternal;

// The accesses an instruction makes, by kind; its cycles follow from the memories' timing.
struct Accesses {
    uint32_t code_s = 0, code_n = 0, data_s = 0, data_n = 0, internal = 0;
    uint32_t cycles(const MemoryTiming& t) const
    {
        return code_s * t.code.sequential + code_n * t.code.non_sequential + data_s * t.data.sequential +
               data_n * t.data.non_sequential + internal;
    }
};
constexpr Accesses kBranch{.code_s = 2, .code_n = 1};
constexpr Accesses kPcWritten{.code_s = 1, .code_n = 1};  // the refill after a write of the PC

// Field by field, so that a PC refill can be added to an instruction's own accesses.
Accesses operator+(Accesses a, const Accesses& b)
{
    return {a.code_s + b.code_s, a.code_n + b.code_n, a.data_s + b.data_s, a.data_n + b.data_n,
            a.internal + b.internal};
}

// An ADD to the PC comes to two sequential and one non-sequential fetch, the same as a branch; a
// shift by register adds one internal count to that.
Accesses data_processing(uint32_t w)
{
    Accesses a{.code_s = 1};
    if (!arm::immediate_operand(w) && (w & (1u << 4))) a.internal += I;    // shift amount in a register
    if (!arm::is_compare(w) && arm::rd(w) == 15) a = a + kPcWritten;     // compares write no register
    return a;
}

// The first register is a non-sequential access and the others follow sequentially. Loading three
// registers with the PC among them gives data_n 1, data_s 2, one internal count and, with the
// refill, code_s 2 and code_n 1. A store of four gives data_n 1, data_s 3 and code_n 1, since the
// fetch after a store is non-sequential.
Accesses load_store_multiple(uint32_t w)
{
    const uint32_t n = arm::register_count(w);
    const uint32_t rest = n > 1 ? n - 1 : 0;
    if (arm::is_load(w))  // an empty list (unpredictable) fetches nothing after its access
        return Accesses{.code_s = n ? 1u : 0u, .data_s = rest, .data_n = 1, .internal = I} +
               ((w & (1u << 15)) ? kPcWritten : Accesses{});
    return {.code_n = 1, .data_s = rest, .data_n = 1};
}

Accesses single_transfer(uint32_t w)
{
    if (!arm::is_load(w)) return {.code_n = 1, .data_n = 1};
    return Accesses{.code_s = 1, .data_n = 1, .internal = I} + (arm::rd(w) == 15 ? kPcWritten : Accesses{});
}

// The order of the tests matters. Branch exchange, multiplies, swaps, half-word transfers and
// status accesses have encodings inside the data-processing space, and the undefined pattern lies
// inside that of single transfers, so the narrower forms must be tested first.
Accesses arm_accesses(uint32_t w)
{
    using namespace arm;
    if (is_branch_exchange(w)) return kBranch;
    // Multiplies take a fixed count whatever their operands, which keeps the cost a function of
    // the word alone. Bit 21 is the accumulate form and adds one more internal count.
    if (is_multiply(w)) return {.code_s = 1, .internal = M + ((w & (1u << 21)) ? I : 0)};  // MUL, MLA
    if (is_long_multiply(w)) return {.code_s = 1, .internal = M + I + ((w & (1u << 21)) ? I : 0)};
    if (is_swap(w)) return {.code_s = 1, .data_n = 2, .internal = I};
    if (is_extension(w)) return single_transfer(w);  // half-word, signed
    if (is_status_access(w)) return {.code_s = 1};
    if (is_data_processing(w)) return data_processing(w);
    if (is_undefined(w)) return kBranch;  // taken as a trap
    if (is_single_transfer(w)) return single_transfer(w);
    if (is_block_transfer(w)) return load_store_multiple(w);
    return kBranch;  // B, BL, coprocessor (undefined on this chip) and SWI
}

Accesses thumb_accesses(uint16_t h)
{
    // Conditional branches and SWI, the unconditional branch, and both halves of BL; each half is
    // charged as a branch.
    if ((h & 0xf000) == 0xd000 || (h & 0xf800) == 0xe000 || (h & 0xf000) == 0xf000) return kBranch;
    if ((h & 0xf000) == 0xc000 || (h & 0xf600) == 0xb400) {
        // PUSH, POP, LDMIA, STMIA: a register each (LR or PC counted in bit 8).
        const uint32_t n = uint32_t(std::popcount(h & 0x1ffu));
        return {.code_s = n ? 1u : 0u, .code_n = 1, .data_s = n > 1 ? n - 1 : 0, .data_n = 1};
    }
    if ((h & 0xf000) == 0x5000 || (h & 0xe000) == 0x6000 || (h & 0xf000) == 0x8000 ||
        (h & 0xf000) == 0x9000 || (h & 0xf800) == 0x4800)
        return {.code_s = 1, .data_n = 1, .internal = I};
    return {.code_s = 1};
}
}  // namespace

uint32_t arm_instruction_cycles(uint32_t w, const MemoryTiming& timing) { return arm_accesses(w).cycles(timing); }

uint32_t thumb_instruction_cycles(uint16_t h, const MemoryTiming& timing) { return thumb_accesses(h).cycles(timing); }

BlockCostCache::BlockCostCache(Fetch fetch, InThumb in_thumb, const void* context)
    : fetch_(fetch), in_thumb_(in_thumb), context_(context), entries_(new Entry[kEntries])
{
    clear();
}

// Without a cache attached both code and data take the SDRAM timing. Code costs no wait from the
// internal SRAM, or from a cacheable address while the cache is on, because fill adds the line
// fills separately. Data costs no wait while the cache prices data, because the core's data access
// hook then adds the waits access by access; charging them here too would count them twice.
MemoryTiming BlockCostCache::timing_at(uint32_t address, bool thumb) const
{
    MemoryTiming timing = thumb ? kThumbFromSdram : kArmFromSdram;
    if (!cache_) return timing;
    if (cache_->in_sram(address) || (cache_->on() && cache_->cacheable(address))) timing.code = kZeroWait;
    if (cache_->costs_data()) timing.data = kZeroWait;
    return timing;
}

uint32_t BlockCostCache::instruction_cycles(uint32_t address, bool thumb) const
{
    const MemoryTiming timing = timing_at(address, thumb);
    return thumb ? thumb_instruction_cycles(uint16_t(fetch_(context_, address, 2)), timing)
                 : arm_instruction_cycles(fetch_(context_, address, 4), timing);
}

// The timing is looked up once, at the block's first address, and holds for the whole block.
uint32_t BlockCostCache::block_cycles(uint32_t address, uint32_t size, bool thumb) const
{
    const MemoryTiming timing = timing_at(address, thumb);
    uint32_t cycles = 0;
    if (thumb) {
        for (uint32_t a = address; a < address + size; a += 2)
            cycles += thumb_instruction_cycles(uint16_t(fetch_(context_, a, 2)), timing);
    } else {
        for (uint32_t a = address; a < address + size; a += 4)
            cycles += arm_instruction_cycles(fetch_(context_, a, 4), timing);
    }
    return cycles;
}

// For asking the price of a block without side effects: a miss is computed but not stored, and no
// cache line is fetched, unlike in fill.
uint32_t BlockCostCache::block_cycles_probing_state(uint32_t address, uint32_t size) const
{
    if (const uint32_t* cycles = cached(key(address, size))) return *cycles;
    return block_cycles(address, size, in_thumb_(context_));
}

uint32_t BlockCostCache::fill(uint32_t address, uint32_t size, bool thumb)
{
    const uint32_t cycles = block_cycles(address, size, thumb);
    if (!cache_) return keep(address, size, thumb, cycles);
    // The lines that miss are filled on this run only. Code in the internal SRAM is costed at
    // every run: the program may copy other code there, which nothing here is told of.
    const uint32_t fills = cache_->fetch_lines(address, size);
    // With a block price of 12 and 20 cycles of line fills, this run returns 32 either way;
    // outside the SRAM, 12 is what gets stored.
    if (cache_->in_sram(address)) return cycles + fills;
    return keep(address, size, thumb, cycles) + fills;
}

uint32_t BlockCostCache::keep(uint32_t address, uint32_t size, bool thumb, uint32_t cycles)
{
    // The slot comes from the address alone while the key also holds the size, so two blocks of
    // different length from one address replace each other.
    entries_[(address >> 1) & kMask] = {key(address, size), cycles, thumb};
    // An empty block still marks the granule it starts in, and the 64-bit end keeps a block at the
    // top of the address space from wrapping. Granules that are kGranules apart share a flag.
    for (uint64_t g = address / kGranule; g <= (uint64_t(address) + std::max(size, 1u) - 1) / kGranule; ++g)
        covered_[g % kGranules] = true;
    return cycles;
}

uint32_t BlockCostCache::fill_probing_state(uint32_t address, uint32_t size)
{
    return fill(address, size, in_thumb_(context_));
}

void BlockCostCache::forget(uint32_t address, uint32_t length)
{
    // A block is at most a page of code; blocks starting before the range may reach into it.
    constexpr uint32_t kLongestBlock = 4096;
    // The walk below visits about (length + 4096) / 2 slots, so for a long range everything is
    // dropped instead.
    if (length >= kEntries) {
        clear();
        return;
    }
    const uint32_t first = address > kLongestBlock ? address - kLongestBlock : 0;
    for (uint64_t a = first; a < uint64_t(address) + length; a += 2) {
        // The slot may hold a block from another address that shares it, so the entry's own range
        // is tested, not a. For a range starting at 0x2000, a 16-byte block at 0x1ff0 ends just
        // before it and stays, while a 20-byte one reaches in and goes. The covered_ flags are
        // left set; only clear resets them.
        Entry& e = entries_[(a >> 1) & kMask];
        if (e.address() < uint64_t(address) + length && uint64_t(e.address()) + e.size() > address)
            e = kEmpty;
    }
}

void BlockCostCache::clear()
{
    for (uint32_t i = 0; i < kEntries; ++i) entries_[i] = kEmpty;
    std::fill(covered_.begin(), covered_.end(), false);
}

}  // namespace ev40
