// The S3C44B0X's unified cache and write buffer as they bear on time, and the 8 KB of memory
// the cache shares with the internal SRAM.
//
// The chip's organisation (user's manual, "Unified cache and internal SRAM"): 8 KB in four
// sets of 128 lines of 16 bytes, four-way set associative, a line's index in address bits
// 10..4, least recently used replacement, write-through without allocation on a write miss;
// a write buffer of four entries. SYSCFG's CM gives the cache 0, 4 or 8 KB: with 4 KB, sets 0
// and 1 cache and sets 2 and 3 are the internal SRAM. Every address of the external banks
// (below the internal memory at 0x10000000) is cacheable but the special function registers
// and the two areas NCACHBE0/1 name ([START, END) in 4 KB blocks; END <= START names none).
//
// What this model charges, with the cache on (costed in cycle_cost.h):
//   - an instruction fetch or data read that hits costs one cycle, as zero-wait-state memory;
//   - a miss fills the line from the memory (N + 3S of the 16-bit SDRAM, 10 cycles) instead;
//   - a data read that misses or is not cacheable first waits for the write buffer to drain;
//   - a store is charged one cycle into the write buffer when WE is set and its address is
//     cacheable, and the buffer writes it to the memory after the entries before it, in N
//     cycles, or S where it follows the one before in memory; a store that finds four
//     entries waiting stalls until the oldest is written. Other
//     stores go to the bus (S or N of the memory, after the buffer drained).
// The tag array is real: lines are looked up, filled and replaced by LRU as the accesses come.
// Code is looked up where its block is costed: the first time a block runs, and again when a
// line of it was replaced (the block is then costed afresh) or the cache flushed. A code line
// is aged when it is filled, never by its hits (which the cost cache decides, not the
// program): a loop whose data streams through the same index as its code may have its code
// replaced sooner than on the chip (a 9-cycle refill per 2 KB of data streamed, at most). Data reads and stores are looked up one by one, as the
// core makes them (Cpu installs the hook only while the cache or the write buffer is on).
// Not modelled: the stall enable (SE) and read stall (RSE) bits, the data-abort disable (DA),
// stale lines themselves (the cache holds no copy of the data: a DMA write into a cached
// line is seen by the core at once, and reported as what the chip would do differently).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ev40 {

class Diagnostics;
class StateReader;
class StateWriter;

class UnifiedCache {
public:
    enum class Mode : uint8_t { Off, Half, Full };
    struct Area {
        uint32_t start = 0, end = 0;  // [start, end), bytes
        bool operator==(const Area&) const = default;
    };
    struct Config {
        Mode mode = Mode::Off;
        bool write_buffer = false;
        std::array<Area, 2> non_cacheable{};
        bool operator==(const Config&) const = default;
    };
    // Where the chip keeps what is never cached.
    struct Layout {
        uint32_t cacheable_end;            // the external banks end here
        uint32_t registers_base, registers_size;  // the special function registers
        uint32_t sram_base, sram_size;     // the 8 KB the cache and the SRAM share
    };

    static constexpr uint32_t kWays = 4;
    static constexpr uint32_t kIndices = 128;
    static constexpr uint32_t kLineBytes = 16;
    static constexpr uint32_t kWayBytes = kIndices * kLineBytes;
    static constexpr uint32_t kWriteBufferEntries = 4;
    // A line from the 16-bit SDRAM: one non-sequential and three sequential words.
    static constexpr uint32_t kLineFillCycles = 10;
    static constexpr uint32_t kHitCycles = 1;

    explicit UnifiedCache(Layout layout) : layout_(layout) { reset(); }

    // Off, nothing cached; listeners are told.
    void reset();
    const Config& config() const { return config_; }
    // From SYSCFG and NCACHBE0/1; listeners are told of a change.
    void configure(const Config& config);
    void set_config_listener(std::function<void()> listener) { config_listener_ = std::move(listener); }
    // A line that held code was replaced or flushed: the blocks there must be costed again.
    void set_code_line_listener(std::function<void(uint32_t line)> listener) { code_listener_ = std::move(listener); }

    bool on() const { return config_.mode != Mode::Off; }
    // Whether data accesses must be costed one by one (the cache or the write buffer on).
    bool costs_data() const { return on() || config_.write_buffer; }
    bool cacheable(uint32_t address) const;
    bool in_sram(uint32_t address) const { return address - layout_.sram_base < layout_.sram_size; }
    // The part of the 8 KB the program has as SRAM, as offsets [low, high).
    uint32_t sram_low() const;
    uint32_t sram_high() const { return layout_.sram_size; }
    static uint32_t ways_of(Mode mode) { return mode == Mode::Full ? 4 : mode == Mode::Half ? 2 : 0; }

    // Cycles a block's code fetches cost beyond their hits: the fills of its lines not cached.
    uint32_t fetch_lines(uint32_t address, uint32_t size);
    // Cycles a data access costs beyond the one cycle its instruction was charged, at `now`.
    uint32_t read(uint32_t address, unsigned size, uint64_t now);
    uint32_t write(uint32_t address, unsigned size, uint64_t now);
    // What, beside the program's registers and memory, decides what its next accesses cost:
    // how often the lines held have changed, where the last data access ended, and the stores
    // the write buffer holds, by when after `now` each is written. Two passes of a loop that
    // start with the same registers, memory and state cost the same.
    using TimingState = std::array<uint64_t, 4>;
    TimingState timing_state(uint64_t now) const;
    // The program's time jumped over passes that would each have done the same: what the
    // write buffer holds is written that much later.
    void shift_time(uint64_t cycles)
    {
        for (uint32_t i = 0; i < buffered_; ++i) buffer_[i] += cycles;
    }

    // The tag and LRU areas as the program reads and writes them (word offsets inside the
    // area). A tag word holds its line's address bits 27..11 in place; an LRU word holds the
    // valid bits of the index's four sets in bits 3..0 and the sets from most to least
    // recently used in bits 5..4, 7..6, 9..8 and 11..10. Writing 0 to an LRU word (the
    // manual's flush, one word per index) leaves no line of the index valid.
    uint32_t tag_word(uint32_t way, uint32_t index) const { return lines_[index].tag[way]; }
    void set_tag_word(uint32_t way, uint32_t index, uint32_t value);
    uint32_t lru_word(uint32_t index) const;
    void set_lru_word(uint32_t index, uint32_t value);

    // A bus master is writing [address, address + length): reported once per master while
    // the cache is on and any of it is cacheable.
    void note_master_write(const char* master, uint32_t address, uint32_t length, Diagnostics& diagnostics);

    void save(StateWriter& out) const;
    // `now`: the clock's cycle, which the write buffer's stores end soon after.
    void load(StateReader& in, uint64_t now);

private:
    struct Index {
        std::array<uint32_t, kWays> tag{};  // address bits 27..11
        uint8_t valid = 0;                  // bit per set
        uint8_t code = 0;                   // bit per set: the line was fetched as code
        std::array<uint8_t, kWays> order{0, 1, 2, 3};  // most recently used first
    };
    static uint32_t index_of(uint32_t address) { return address / kLineBytes % kIndices; }
    static uint32_t tag_of(uint32_t address) { return address & 0x0ffff800u; }
    // Looks the line up, filling it on a miss; true on a hit.
    bool access_line(uint32_t address, bool code);
    void use(Index& index, uint32_t way);
    void invalidate(uint32_t index_number, uint8_t ways);
    // Cycles until the write buffer has written everything, and entries already written gone.
    uint32_t drain(uint64_t now);
    uint32_t bus_cycles(uint32_t address, unsigned size);

    Layout layout_;
    Config config_;
    std::array<Index, kIndices> lines_;
    uint64_t line_changes_ = 0;  // fills, flushes, tags written: not saved, compared within a run
    // When each waiting store is written, oldest first.
    std::array<uint64_t, kWriteBufferEntries> buffer_{};
    uint32_t buffered_ = 0;
    uint32_t buffer_next_ = 0;  // after the last store buffered
    uint32_t next_data_ = UINT32_MAX;  // after the last data access: the next is sequential
    std::vector<std::string> warned_;  // the masters reported
    std::function<void()> config_listener_;
    std::function<void(uint32_t)> code_listener_;
};

}  // namespace ev40
