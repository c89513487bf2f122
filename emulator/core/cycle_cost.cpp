#include "core/cycle_cost.h"

#include <algorithm>

#include <bit>

#include "core/fast_forward/arm_instruction.h"

namespace ev40 {

namespace {
constexpr uint32_t S = CycleTiming::kSequential;
constexpr uint32_t N = CycleTiming::kNonSequential;
constexpr uint32_t I = CycleTiming::kInternal;
constexpr uint32_t M = CycleTiming::kMultiplyInternal;

uint32_t data_processing(uint32_t w)
{
    uint32_t c = S;
    if (!arm::immediate_operand(w) && (w & (1u << 4))) c += I;  // shift amount in a register
    if (!arm::is_compare(w) && arm::rd(w) == 15) c += S + N;     // compares write no register
    return c;
}

uint32_t load_store_multiple(uint32_t w)
{
    const uint32_t n = arm::register_count(w);
    if (arm::is_load(w)) return n * S + N + I + ((w & (1u << 15)) ? S + N : 0);
    return (n > 1 ? (n - 1) * S : 0) + 2 * N;
}

uint32_t single_transfer(uint32_t w)
{
    if (!arm::is_load(w)) return 2 * N;
    return S + N + I + (arm::rd(w) == 15 ? S + N : 0);
}
}  // namespace

uint32_t arm_instruction_cycles(uint32_t w)
{
    using namespace arm;
    if (is_branch_exchange(w)) return 2 * S + N;
    if (is_multiply(w)) return S + M + ((w & (1u << 21)) ? I : 0);            // MUL, MLA
    if (is_long_multiply(w)) return S + M + I + ((w & (1u << 21)) ? I : 0);
    if (is_swap(w)) return S + 2 * N + I;
    if (is_extension(w)) return single_transfer(w);  // half-word, signed
    if (is_status_access(w)) return S;
    if (is_data_processing(w)) return data_processing(w);
    if (is_undefined(w)) return 2 * S + N;  // taken as a trap
    if (is_single_transfer(w)) return single_transfer(w);
    if (is_block_transfer(w)) return load_store_multiple(w);
    return 2 * S + N;  // B, BL, coprocessor (undefined on this chip) and SWI
}

uint32_t thumb_instruction_cycles(uint16_t h)
{
    const uint32_t s = 1, n = 3;  // a half-word fetch needs one bus cycle
    if ((h & 0xf000) == 0xd000 || (h & 0xf800) == 0xe000 || (h & 0xf000) == 0xf000) return 2 * s + n;
    if ((h & 0xf000) == 0xc000 || (h & 0xf600) == 0xb400) return uint32_t(std::popcount(h & 0x1ffu)) * s + 2 * n;
    if ((h & 0xf000) == 0x5000 || (h & 0xe000) == 0x6000 || (h & 0xf000) == 0x8000 ||
        (h & 0xf000) == 0x9000 || (h & 0xf800) == 0x4800)
        return s + n + I;
    return s;
}

BlockCostCache::BlockCostCache(Fetch fetch, InThumb in_thumb, const void* context)
    : fetch_(fetch), in_thumb_(in_thumb), context_(context), entries_(new Entry[kEntries])
{
    clear();
}

uint32_t BlockCostCache::fill(uint32_t address, uint32_t size, bool thumb)
{
    uint32_t cycles = 0;
    if (thumb) {
        for (uint32_t a = address; a < address + size; a += 2)
            cycles += thumb_instruction_cycles(uint16_t(fetch_(context_, a, 2)));
    } else {
        for (uint32_t a = address; a < address + size; a += 4) cycles += arm_instruction_cycles(fetch_(context_, a, 4));
    }
    entries_[(address >> 1) & kMask] = {key(address, size), cycles, thumb};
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
    if (length >= kEntries) {
        clear();
        return;
    }
    const uint32_t first = address > kLongestBlock ? address - kLongestBlock : 0;
    for (uint64_t a = first; a < uint64_t(address) + length; a += 2) {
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
