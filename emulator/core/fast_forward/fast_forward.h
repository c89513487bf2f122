// Fast-forward of the loops in which the firmware only waits.
//
// Two kinds of loop are recognised from the blocks the core executes, without knowledge of
// the program:
//  - a polling loop: a cycle of blocks whose every pass starts from the same registers, makes
//    the same register reads with the same results, writes no register and stores only to
//    the stack. While every register it reads is known to keep its value (BusTarget::
//    predict), each further pass would be identical, so the clock jumps over the passes
//    that fit before the first change or the next device event. Where a register's value
//    changes on its device's own schedule (a timer's count, a DMA transfer's), the device
//    predicts the values later reads return (BusTarget::predict), and the passes are replayed
//    on the side with them (pass_replay.h): where the device bounds what a stretch of passes
//    reads and the bounds send every pass the way the watched one went (read_slice.h), the
//    stretch is taken at once; else one replay for each run of passes that read the same
//    values. The loop is advanced to the first pass that would leave it, or to the next event,
//    with registers and stack as those passes leave them. Finding the loop and
//    predicting its passes are separate steps: a loop is found as before, whatever its reads.
//    A pass that leaves what its reads fed for the next one to find (a call's result, compared
//    at the head) cannot be bounded so; the loop is then taken from another of its blocks.
//  - a counting loop: one block that branches back to itself, made of additions,
//    subtractions, moves and word loads and stores on the stack, ending in a compare and a
//    conditional branch. Its registers and stack words change by the same amounts every pass,
//    so the pass at which the branch falls through is computed, and the state at the start of
//    the last passes that fit before the next event is set directly.
// Either way the program sees the same registers, memory and times as without it: the last
// pass of a loop and every device event are still executed and delivered as they come.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/bus_target.h"
#include "core/fast_forward/pass_replay.h"

namespace ev40 {

class BoardEvents;

class FastForward {
public:
    struct Machine {
        std::function<void(uint32_t regs[17])> read_registers;   // r0..r14, pc, cpsr
        std::function<void(unsigned n, uint32_t value)> write_register;  // r0..r14
        std::function<uint32_t(uint32_t address)> read_word;     // SDRAM/ROM
        std::function<void(uint32_t address, uint32_t* out, uint32_t count)> read_words;
        std::function<void(uint32_t address, uint32_t value)> write_word;
        std::function<uint64_t()> now;  // the clock, in cycles
        PassReplay::Peek peek;          // ROM and SDRAM
        PassReplay::Writable writable;  // SDRAM
        std::function<void(uint32_t address, uint8_t value)> write_byte;
        std::function<void(uint32_t cpsr)> write_cpsr;
        // A register read's value at a cycle, and how it goes on (BusTarget::predict).
        std::function<std::optional<PredictedRead>(uint32_t address, unsigned size, uint64_t cycle)> predict;
        std::function<bool()> in_thumb;  // the core's state now
    };
    // What else decides a pass's cost now, as the memory's cache and write buffer leave it
    // (none, as while they are off: nothing else): two passes are alike only where it is the
    // same at their starts.
    using TimingState = std::function<std::array<uint64_t, 4>()>;

    explicit FastForward(Machine machine) : machine_(std::move(machine)) { rejected_.fill({0, 0}); }

    void set_enabled(bool on);
    bool enabled() const { return enabled_; }
    void set_timing_state(TimingState timing_state) { timing_state_ = std::move(timing_state); }
    // Where each jump is told as one Skip event (none: untold).
    void set_events(BoardEvents* events) { events_ = events; }
    // Whether SDRAM is free of bus-master writes (none: always), which skipping needs.
    void set_memory_quiet(std::function<bool()> quiet) { memory_quiet_ = std::move(quiet); }

    // While no loop is followed, the blocks from a cycle on are recorded for the next
    // search: the core compares that cycle with its clock (none while recording or off), and
    // from there tells each block to wants(), which is true at the last before the search
    // (on_block()'s work).
    uint64_t search_at() const { return enabled_ && phase_ == Phase::Searching && !recording_ ? search_at_ : kNoSearch; }
    void start_recording()
    {
        recording_ = true;
        countdown_ = kRecorded;
    }
    bool recording() const { return recording_; }
    bool wants(uint32_t address, uint32_t size)
    {
        const uint32_t left = --countdown_;
        recorded_[left] = {address, size};
        return left == 0;
    }
    // While a loop is followed, on_block() has work at every block.
    bool following() const { return phase_ == Phase::Measuring; }
    // At the start of a block wants() asked for, or of any while following(), before its cost is charged. May advance
    // `cycles` over passes of a polling loop (never past `deadline`), setting the registers
    // and stack words predicted passes leave. Returns true when a counting loop's state must
    // be set: stop the core before this block and call apply().
    bool on_block(uint32_t address, uint32_t size, uint64_t& cycles, uint64_t deadline);
    void apply(uint64_t& cycles);
    // A counting loop's jump waits for apply().
    bool jump_pending() const { return pending_; }

    // Register accesses of the core, while a pass is being watched.
    bool watching() const { return watching_; }
    void on_register_access(uint32_t address, uint32_t value, unsigned size, bool write);

    uint64_t skipped_cycles() const { return skipped_; }
    // Passes interpreted on the side to plan the jumps: the work skipping cost, in passes.
    uint64_t replayed_passes() const { return replayed_passes_; }

private:
    // Searching: counting down to the next search. Measuring: following a loop found.
    enum class Phase { Searching, Measuring };
    struct Access {
        uint32_t address, value;
        uint64_t stable_until;  // as BusTarget::predict says at the read
        unsigned size;
        uint64_t offset;  // cycles from the start of its pass
    };
    struct Pass {
        uint32_t regs[17];
        uint64_t start;
        uint64_t deadline;  // the next event, as of the start
        std::array<uint64_t, 4> timing;  // Machine::timing_state at the start
        std::vector<uint32_t> words;  // the stack words a counting loop stores, or the frame
    };
    // The last three passes, oldest first, kept in place: watching a loop allocates nothing.
    class PassHistory {
    public:
        size_t size() const { return count_; }
        bool empty() const { return count_ == 0; }
        const Pass& operator[](size_t i) const { return passes_[(first_ + i) % kKept]; }
        Pass& back() { return passes_[(first_ + count_ - 1) % kKept]; }
        const Pass& back() const { return passes_[(first_ + count_ - 1) % kKept]; }
        // The storage for a new last pass: the oldest one's once all are taken.
        Pass& add()
        {
            if (count_ < kKept) ++count_;
            else first_ = (first_ + 1) % kKept;
            return back();
        }
        void clear() { count_ = 0; }

    private:
        static constexpr size_t kKept = 3;
        std::array<Pass, kKept> passes_{};
        size_t first_ = 0, count_ = 0;
    };

    void search(uint32_t address);
    // The instructions of the loop's blocks: read when the loop is found, compared at every
    // head, since code written over a loop makes what was learnt of it wrong.
    std::vector<uint32_t> read_code() const;
    bool code_unchanged() const;  // what read_code() gives is still what it gave
    // The words of the block at `address` (a partial last word whole), appended to `out`.
    void append_words(uint32_t address, uint32_t size, std::vector<uint32_t>& out) const;
    bool loop_is_pure_polling(uint32_t period) const;
    bool block_is_counting_loop(uint32_t address, uint32_t size);
    void on_head(uint64_t& cycles, uint64_t deadline, bool& apply_needed);
    void take_pass(Pass& pass, uint64_t cycles, uint64_t deadline);
    // No event came between the starts of the two passes: what the first read, it read
    // from the world the second one starts in; and the second starts where the first did as
    // to what its accesses cost (a line the first filled makes it cost less).
    static bool same_timing(const Pass& a, const Pass& b)
    {
        // Word by word: std::array's == calls memcmp, at every head of a followed loop.
        return a.timing[0] == b.timing[0] && a.timing[1] == b.timing[1] && a.timing[2] == b.timing[2] &&
               a.timing[3] == b.timing[3];
    }
    static bool undisturbed(const Pass& from, const Pass& to)
    {
        return from.deadline >= to.start && same_timing(from, to);
    }
    // The pass just ended read no register and did not come back to the state it started
    // from: it depends on nothing but what the core itself wrote, so no pass of it waits.
    bool only_computes() const;
    void skip_polling(uint64_t& cycles, uint64_t deadline);
    // The blocks of a pass in the order it runs them, and a replay of them.
    void prepare_replay();
    // Takes the pass's second block for the loop's head and measures the loop afresh from it:
    // for a pass that leaves what its reads fed to the next (a value a call returns, compared
    // at the head), one that starts elsewhere can be followed (slice_) and taken in stretches.
    void start_at_next_block();
    // Plans the jump over the passes the devices' predicted reads let the loop make; true
    // when there is one (apply() makes it).
    bool plan_predicted(uint64_t cycles, uint64_t deadline, uint64_t pass_cycles);
    // Stretches of passes from `t` taken at once, where the devices bound what their reads return
    // and the bounds send every pass the way the watched one went (slice_): `state` and `t` are
    // then as the last pass taken leaves them.
    void take_stretches(uint32_t state[17], uint64_t& t, uint64_t deadline, uint64_t pass_cycles);
    bool stretch_holds(const ReadSlice& slice, uint64_t t, uint64_t passes, uint64_t pass_cycles);
    bool take_stretch(uint32_t state[17], uint64_t& t, uint64_t passes, uint64_t pass_cycles);
    // The watched pass replayed with the values it read ends as it ended.
    bool replay_agrees(const Pass& from, const Pass& to);
    bool plan_counting(uint64_t cycles, uint64_t deadline);
    // How many passes from the one about to start surely branch back, at most limit + 1:
    // up to the first that falls through, or up to an operand's wrap-around, beyond which
    // the core runs on and the loop is measured again.
    uint64_t first_exit(const uint32_t start[17], const uint32_t delta[17], uint64_t limit) const;
    void measure_afresh();  // after passes something else came between
    void give_up(uint32_t searches);  // and pass over this loop for that many searches
    void pass_over_longer();  // searches further apart
    void start_over();      // search again soon
    void schedule_search();  // interval_ from now
    // Loops are rejected by the blocks they are made of: a block can belong to a loop that
    // waits and to one that does not.
    uint32_t loop_key(uint32_t period) const;  // of the loop of the last `period` blocks
    void reject(uint32_t key, uint32_t searches);
    bool rejected(uint32_t key) const;
    // One Skip event for a jump over `passes` passes costing `cycles`, reading what `reads` did.
    void report_skip(uint64_t passes, uint64_t cycles, const std::vector<Access>& reads) const;

    bool memory_quiet() const { return !memory_quiet_ || memory_quiet_(); }

    Machine machine_;
    TimingState timing_state_;
    bool enabled_ = false;
    BoardEvents* events_ = nullptr;
    std::function<bool()> memory_quiet_;

    // The blocks before a search, the latest first: three passes of the longest loop.
    static constexpr uint32_t kRecorded = 48;
    std::array<std::pair<uint32_t, uint32_t>, kRecorded> recorded_{};  // address and size
    // The address and size of the block `back` blocks before the search's (0).
    uint32_t ring_address(uint32_t back) const { return recorded_[back].first; }
    uint32_t ring_size(uint32_t back) const { return recorded_[back].second; }
    // Cycles between searches: few while loops worth following come, more, up to tens of
    // thousands, while the program runs on in loops found not to wait.
    uint32_t interval_ = 512;
    uint32_t searches_ = 0;
    static constexpr uint64_t kNoSearch = UINT64_MAX;
    uint64_t search_at_ = 0;  // Searching: where the blocks for the next search start
    bool recording_ = false;
    // Searching, recording: blocks until the search. Measuring: blocks away from the head
    // before the loop counts as left.
    uint32_t countdown_ = 0;
    // Loops lately found not to wait: their key, and the search from which it is taken
    // again.
    static constexpr size_t kRejected = 256;
    std::array<std::pair<uint32_t, uint32_t>, kRejected> rejected_;

    Phase phase_ = Phase::Searching;
    bool counting_ = false;
    static constexpr uint32_t kNoHead = 1;  // no block starts at an odd address
    uint32_t head_ = kNoHead;
    uint32_t loop_key_ = 0;
    uint32_t heads_tried_ = 0;  // blocks of the loop taken for its head after the first
    std::vector<std::pair<uint32_t, uint32_t>> blocks_;  // address and size
    std::vector<uint32_t> code_;
    mutable std::vector<uint32_t> code_now_;  // code_unchanged()'s reading, kept to spare an allocation
    uint32_t passes_ = 0;
    bool watching_ = false;
    std::vector<Access> accesses_;
    PassHistory passes_seen_;

    // The counting loop's shape.
    std::vector<uint32_t> word_offsets_;  // from sp
    unsigned compare_reg_ = 0, operand_reg_ = 0;
    bool operand_is_reg_ = false;
    uint32_t operand_imm_ = 0;
    uint32_t condition_ = 0;

    // A planned jump of a counting loop.
    bool pending_ = false;
    uint32_t pending_regs_[17] = {};
    std::vector<std::pair<uint32_t, uint32_t>> pending_words_;
    std::vector<std::pair<uint32_t, uint8_t>> pending_bytes_;
    bool pending_cpsr_ = false;
    uint64_t pending_cycles_ = 0;
    uint64_t pending_passes_ = 0;

    // The replay of a polling loop's pass, while the loop has one; and its reads.
    std::unique_ptr<PassReplay> replay_;
    std::vector<PassReplay::Read> reads_;
    // What each read of a planned run of passes returns, and until when.
    struct Known {
        uint32_t value;
        uint64_t until;
    };
    std::vector<Known> known_;
    ReadSlice slice_;                 // of the watched pass's reads, as replay_agrees found it
    std::vector<ValueRange> ranges_;  // of the reads over a stretch

    uint64_t skipped_ = 0;
    uint64_t replayed_passes_ = 0;
};

}  // namespace ev40
