// What a block of ARM7TDMI instructions costs in MCLK cycles.
//
// Cycle classes per instruction from the ARM7TDMI Technical Reference Manual (ARM DDI 0210,
// "Instruction cycle timings"): S sequential, N non-sequential, I internal.
//   data processing 1S (+1I register-specified shift, +1S+1N writing the PC)
//   MUL/MLA 1S+mI, long multiplies 1S+(m+1)I, m taken as 2 (operand of 16 significant bits)
//   LDR 1S+1N+1I (+1S+1N loading the PC), STR 2N, SWP 1S+2N+1I
//   LDM nS+1N+1I (+1S+1N with the PC), STM (n-1)S+2N
//   B, BL, BX, SWI, undefined 2S+1N; MRS, MSR 1S
// Each S and N is an instruction fetch or a data access, costed by the memory it goes to
// (MemoryTiming). With the cache off, as the board starts, the code runs from SDRAM (bank 6)
// on a 16-bit bus: a sequential 32-bit access takes two bus cycles (two half-words of a
// burst), a non-sequential one four (two of row and column latency, then the two
// half-words); an internal cycle is one. A Thumb instruction is fetched in one bus cycle
// (S 1, N 3), and its data accesses are costed alike.
// With the cache on (cache.h), a fetch from a cacheable address costs a hit's one cycle and
// the block's lines that miss are filled on its first run; a fetch from the internal SRAM
// always costs one cycle. Data accesses are then charged one cycle each here and the rest, by
// address, as the core makes them (UnifiedCache::read and write).
// Instructions are costed as executed: a failed condition does not shorten them, which keeps
// a loop's cost independent of its data.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace ev40 {

class UnifiedCache;

struct CycleTiming {
    static constexpr uint32_t kSequential = 2;
    static constexpr uint32_t kNonSequential = 4;
    static constexpr uint32_t kInternal = 1;
    static constexpr uint32_t kMultiplyInternal = 2;
};

// Cycles of an S and an N access to a memory.
struct BusTiming {
    uint32_t sequential, non_sequential;
};
// What an instruction's fetches and its data accesses cost.
struct MemoryTiming {
    BusTiming code, data;
};
inline constexpr MemoryTiming kArmFromSdram{{CycleTiming::kSequential, CycleTiming::kNonSequential},
                                            {CycleTiming::kSequential, CycleTiming::kNonSequential}};
inline constexpr MemoryTiming kThumbFromSdram{{1, 3}, {1, 3}};
// A cache hit, or the internal SRAM: zero wait states.
inline constexpr BusTiming kZeroWait{1, 1};

// The most one translated block can cost: the engine ends a block after 512 instructions,
// and the dearest instruction, an LDM of all sixteen registers with the PC from SDRAM, takes
// 16S+1N+1I+1S+1N. The cycles a core is charged ahead stay within it.
constexpr uint32_t kMaxBlockInstructions = 512;
constexpr uint32_t kMaxBlockCycles =
    kMaxBlockInstructions * (17 * CycleTiming::kSequential + 2 * CycleTiming::kNonSequential + CycleTiming::kInternal);

// Cost of one ARM-state instruction word.
uint32_t arm_instruction_cycles(uint32_t instruction, const MemoryTiming& timing = kArmFromSdram);
// Cost of one Thumb instruction (16 bits fetched in one bus cycle).
uint32_t thumb_instruction_cycles(uint16_t instruction, const MemoryTiming& timing = kThumbFromSdram);

// A direct-mapped cache of block costs keyed by address and size, refilled when code changes.
// Looked up at the start of every executed block, so the hit path is kept tiny.
class BlockCostCache {
public:
    using Fetch = uint32_t (*)(const void* context, uint32_t address, unsigned size);
    using InThumb = bool (*)(const void* context);  // the state the core runs in now

    BlockCostCache(Fetch fetch, InThumb in_thumb, const void* context);
    // The cache whose configuration decides what fetches and data accesses cost (none: the
    // SDRAM's); clear() whenever that configuration changes.
    void set_cache(UnifiedCache* cache) { cache_ = cache; }
    // The timing of an instruction at `address` with the cache as it is.
    MemoryTiming timing_at(uint32_t address, bool thumb) const;
    // What the instruction at `address` costs there, as its block was charged.
    uint32_t instruction_cycles(uint32_t address, bool thumb) const;
    // What a run of the block costs with its lines cached, kept or not.
    uint32_t block_cycles(uint32_t address, uint32_t size, bool thumb) const;
    uint32_t block_cycles_probing_state(uint32_t address, uint32_t size) const;

    uint32_t cost(uint32_t address, uint32_t size, bool thumb)
    {
        const Entry& e = entries_[(address >> 1) & kMask];
        if (e.key == key(address, size) && e.thumb == thumb) [[likely]]
            return e.cycles;
        return fill(address, size, thumb);
    }
    // The same where the state is known only by asking (the core's CPSR), which only a miss
    // does: a hit takes the state the block was filled in. So a block run in both states,
    // with no change of its code between, is charged as it was first run.
    uint32_t cost_probing_state(uint32_t address, uint32_t size)
    {
        if (const uint32_t* cycles = cached(key(address, size))) [[likely]]
            return *cycles;
        return fill_probing_state(address, size);
    }
    // Address and size in one word, so that a hit takes one comparison.
    static uint64_t key(uint32_t address, uint32_t size) { return address | uint64_t(size) << 32; }
    // The cost of a block run before, by its key; null when it has to be filled.
    const uint32_t* cached(uint64_t block_key) const
    {
        const Entry& e = entries_[(uint32_t(block_key) >> 1) & kMask];
        return e.key == block_key ? &e.cycles : nullptr;
    }
    // Costs the block afresh in the state the core runs in, for cost_probing_state or a miss
    // of cached().
    [[gnu::noinline]] uint32_t fill_probing_state(uint32_t address, uint32_t size);
    void clear();
    // Forgets the blocks that may overlap [address, address + length).
    void forget(uint32_t address, uint32_t length);
    // Whether a block costed since the last clear() may overlap [address, address + length):
    // false is sure, true may not be.
    bool may_hold(uint32_t address, uint32_t length) const
    {
        for (uint64_t g = address / kGranule; g <= (uint64_t(address) + length - 1) / kGranule; ++g)
            if (covered_[g % kGranules]) return true;
        return false;
    }

private:
    struct Entry {
        uint64_t key;
        uint32_t cycles;
        bool thumb;
        uint32_t address() const { return uint32_t(key); }
        uint32_t size() const { return uint32_t(key >> 32); }
    };
    static constexpr Entry kEmpty{UINT32_MAX, 0, false};  // address UINT32_MAX, size 0: no block
    static constexpr uint32_t kEntries = 1u << 16;
    static constexpr uint32_t kMask = kEntries - 1;

    [[gnu::noinline]] uint32_t fill(uint32_t address, uint32_t size, bool thumb);
    // Keeps a block's cost for its next runs; returns it.
    uint32_t keep(uint32_t address, uint32_t size, bool thumb, uint32_t cycles);

    // The stretches of code costed blocks cover, by granule of address, folded over a few
    // megabytes: a store into the code of a running program asks this first.
    static constexpr uint32_t kGranule = 64;
    static constexpr uint32_t kGranules = 1u << 16;
    std::vector<bool> covered_ = std::vector<bool>(kGranules);

    Fetch fetch_;
    InThumb in_thumb_;
    const void* context_;
    UnifiedCache* cache_ = nullptr;
    std::unique_ptr<Entry[]> entries_;
};

}  // namespace ev40
