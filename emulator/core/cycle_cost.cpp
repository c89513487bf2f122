#include "core/cycle_cost.h"

namespace ev40 {

namespace {
constexpr uint32_t S = CycleTiming::kSequential;
constexpr uint32_t N = CycleTiming::kNonSequential;
constexpr uint32_t I = CycleTiming::kInternal;
constexpr uint32_t M = CycleTiming::kMultiplyInternal;

uint32_t bits(uint32_t word, int high, int low) { return (word >> low) & ((1u << (high - low + 1)) - 1); }

uint32_t popcount16(uint32_t v)
{
    uint32_t n = 0;
    for (v &= 0xffff; v; v &= v - 1) ++n;
    return n;
}

uint32_t data_processing(uint32_t w)
{
    uint32_t c = S;
    const bool immediate = w & (1u << 25);
    if (!immediate && (w & (1u << 4))) c += I;  // shift amount in a register
    const uint32_t opcode = bits(w, 24, 21);
    const bool test_only = opcode >= 8 && opcode <= 11;  // TST TEQ CMP CMN write no register
    if (!test_only && bits(w, 15, 12) == 15) c += S + N;
    return c;
}

uint32_t load_store_multiple(uint32_t w)
{
    const uint32_t n = popcount16(w);
    const bool load = w & (1u << 20);
    if (load) return n * S + N + I + ((w & (1u << 15)) ? S + N : 0);
    return (n > 1 ? (n - 1) * S : 0) + 2 * N;
}

uint32_t single_transfer(uint32_t w)
{
    const bool load = w & (1u << 20);
    if (!load) return 2 * N;
    return S + N + I + (bits(w, 15, 12) == 15 ? S + N : 0);
}
}  // namespace

uint32_t arm_instruction_cycles(uint32_t w)
{
    const uint32_t op = bits(w, 27, 25);
    switch (op) {
    case 0:
        if ((w & 0x0ffffff0) == 0x012fff10) return 2 * S + N;      // BX
        if ((w & 0x0fc000f0) == 0x00000090) return S + M + ((w & (1u << 21)) ? I : 0);  // MUL, MLA
        if ((w & 0x0f8000f0) == 0x00800090) return S + M + I + ((w & (1u << 21)) ? I : 0);  // long
        if ((w & 0x0fb00ff0) == 0x01000090) return S + 2 * N + I;  // SWP
        if ((w & 0x0e000090) == 0x00000090) return single_transfer(w);  // half-word, signed
        if ((w & 0x0fb00000) == 0x01000000 || (w & 0x0fb00000) == 0x01200000) return S;  // MRS MSR
        return data_processing(w);
    case 1:
        if ((w & 0x0fb00000) == 0x03200000) return S;  // MSR immediate
        return data_processing(w);
    case 2:
    case 3:
        if (op == 3 && (w & (1u << 4))) return 2 * S + N;  // undefined: taken as a trap
        return single_transfer(w);
    case 4:
        return load_store_multiple(w);
    case 5:
        return 2 * S + N;  // B, BL
    default:
        return 2 * S + N;  // coprocessor (undefined on this chip) and SWI
    }
}

uint32_t thumb_instruction_cycles(uint16_t h)
{
    const uint32_t s = 1, n = 3;  // a half-word fetch needs one bus cycle
    if ((h & 0xf000) == 0xd000 || (h & 0xf800) == 0xe000 || (h & 0xf000) == 0xf000) return 2 * s + n;
    if ((h & 0xf000) == 0xc000 || (h & 0xf600) == 0xb400) return popcount16(h & 0x1ff) * s + 2 * n;
    if ((h & 0xf000) == 0x5000 || (h & 0xe000) == 0x6000 || (h & 0xf000) == 0x8000 ||
        (h & 0xf000) == 0x9000 || (h & 0xf800) == 0x4800)
        return s + n + I;
    return s;
}

BlockCostCache::BlockCostCache(Fetch fetch, const void* context)
    : fetch_(fetch), context_(context), entries_(new Entry[kEntries])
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
    entries_[(address >> 1) & kMask] = {address, size, thumb, cycles};
    return cycles;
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
        if (e.address < uint64_t(address) + length && uint64_t(e.address) + e.size > address)
            e = Entry{UINT32_MAX, 0, false, 0};
    }
}

void BlockCostCache::clear()
{
    for (uint32_t i = 0; i < kEntries; ++i) entries_[i] = Entry{UINT32_MAX, 0, false, 0};
}

}  // namespace ev40
