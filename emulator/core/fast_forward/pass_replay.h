// One pass of a polling loop, interpreted on the side of the core: how fast-forward learns what
// a pass would do if its register reads returned other values than those of the pass it watched,
// without running it.
//
// The pass follows the loop's blocks from its head, each block whole, and must come back to the
// head through them; the instructions are those a polling loop may hold (fast_forward.cpp):
// data processing, multiplies without flags, loads, stores, branches (ARM state) and MRS.
// Anything else, a flag-setting multiply, an unaligned or PC-relative corner, a store outside
// SDRAM, is refused rather than guessed. Register reads (loads outside ROM and SDRAM) are
// answered in order by the values given; ROM and SDRAM are read through the stores the passes
// replayed so far have made.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/fast_forward/read_slice.h"

namespace ev40 {

class PassReplay {
public:
    // ROM or SDRAM bytes; false for an address that is neither.
    using Peek = std::function<bool(uint32_t address, void* out, uint32_t length)>;
    // Whether the core may store there (SDRAM).
    using Writable = std::function<bool(uint32_t address, uint32_t length)>;
    struct Block {
        uint32_t address, size;
    };
    struct Read {
        uint32_t address;
        unsigned size;
        uint32_t value;
    };
    enum class Outcome {
        Repeats,      // back at the head, in a state from which the next pass is the same pass
        Leaves,       // the pass goes elsewhere, or would not be the same again
        Unsupported,  // something the replay does not model
    };

    // blocks in the order a pass runs them, the first at the head; code: their words, in order.
    PassReplay(std::vector<Block> blocks, std::vector<uint32_t> code, Peek peek, Writable writable);

    // One pass from `regs` (r0..r15, cpsr), which become the state at its end. `reads` give the
    // addresses, sizes and values of the register reads the pass makes, in order. The stores
    // of a pass that does not repeat are taken back.
    Outcome run(uint32_t regs[17], const std::vector<Read>& reads);
    // As run(), following what the values of the register reads feed into `slice` (read_slice.h).
    // slice.followed when the pass repeats, the values feed only data processing, moves of
    // constants and branches on their conditions (not memory, an address, a multiply or the PC),
    // and nothing they fed is left for the next pass to find.
    Outcome trace(uint32_t regs[17], const std::vector<Read>& reads, ReadSlice& slice);
    // Whether the last run() touched ROM or SDRAM (loaded or stored).
    bool touched_memory() const { return touched_memory_; }
    // The stores of the passes run since the last forget_stores(): byte address, value.
    const std::vector<std::pair<uint32_t, uint8_t>>& stores() const { return stores_; }
    void forget_stores() { stores_.clear(); }
    // Takes back the stores of the last run() (those of a run that did not repeat already are).
    void undo_last_run() { stores_ = stores_before_; }

private:
    struct Branch {
        bool taken = false;
        uint32_t target = 0;
    };
    Outcome replay(uint32_t regs[17], const std::vector<Read>& reads);
    bool step(uint32_t w, uint32_t pc, Branch& branch);
    bool data_processing(uint32_t w, uint32_t pc, Branch& branch);
    bool multiply(uint32_t w);
    bool single_transfer(uint32_t w, uint32_t pc);
    bool half_transfer(uint32_t w, uint32_t pc);
    bool block_transfer(uint32_t w, Branch& branch);
    // Operand 2 and the shifter's carry; carry_is_c: the carry is the C flag, left as it is.
    bool shifter_operand(uint32_t w, uint32_t pc, uint32_t& value, bool& carry, bool& carry_is_c);
    bool load(uint32_t address, unsigned size, uint32_t& value);
    bool store(uint32_t address, unsigned size, uint32_t value);
    uint8_t memory_byte(uint32_t address, bool& ok) const;

    uint32_t get(unsigned r, uint32_t pc);  // as an operand: the PC reads 8 ahead
    void set(unsigned r, uint32_t value);
    bool fed(unsigned r) const { return fed_regs_ >> r & 1; }
    void feed(unsigned r) { fed_regs_ |= 1u << r; }
    // While tracing: what the reads fed through a data-processing instruction.
    void trace_data(uint32_t w, uint32_t a, uint32_t b, bool carry_is_c, bool rn_fed, bool operand2_fed);
    void trace_select(uint32_t w);                 // a move of a constant on a condition they decide
    void trace_transfer(uint32_t w);               // an address or a stored value fed by the reads
    void trace_read(unsigned rd, unsigned extend);  // a load the reads answered
    uint32_t flags_read(uint32_t mask);
    void flags_write(uint32_t mask, uint32_t value);

    std::vector<Block> blocks_;
    std::vector<uint32_t> code_;
    Peek peek_;
    Writable writable_;

    // The pass being replayed.
    uint32_t* regs_ = nullptr;
    const std::vector<Read>* reads_ = nullptr;
    size_t next_read_ = 0;
    uint32_t regs_read_ = 0, regs_written_ = 0;    // bit per register read before written
    uint32_t flags_input_ = 0, flags_written_ = 0;  // CPSR flag bits, the same way
    std::vector<std::pair<uint32_t, uint8_t>> loaded_;  // bytes loaded before the pass stored them
    std::vector<uint32_t> stored_;                       // bytes the pass stored
    std::vector<std::pair<uint32_t, uint8_t>> stores_;
    std::vector<std::pair<uint32_t, uint8_t>> stores_before_;  // as the last run() found them
    bool touched_memory_ = false;

    // While tracing (slice_ set): registers and CPSR flags holding what the reads fed, and
    // whether the pass did with them something the slice cannot follow.
    ReadSlice* slice_ = nullptr;
    uint32_t fed_regs_ = 0, fed_flags_ = 0;
    bool untraceable_ = false;
    bool answered_by_read_ = false;  // the last load() was a register read
};

}  // namespace ev40
