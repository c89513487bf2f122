// The board's recent past, one for a run, owned by what runs the board and shared by all that
// go back through it (the window's and the page's rewind, the debugger's reverse execution):
// its whole state every so often of virtual time, as often as the user that asks for most
// needs, and right after anything from outside reached it (a pen, a byte on the serial line,
// a debugger's write), kept in a DeltaStore within a memory bound that drops the oldest.
// Between two states the board met nothing from outside, so running on from one reaches the
// next exactly: any moment in between is one state loaded and a stretch of re-execution away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "history/delta_store.h"

namespace ev40 {

class Board;

// The board's whole state as bytes, and back.
struct BoardStates {
    std::function<std::vector<uint8_t>()> save;
    std::function<void(const std::vector<uint8_t>&)> load;
};
BoardStates board_states(Board& board);

class Timeline {
public:
    // What a user of the history needs: a state at least every `interval_ps`, within memory
    // of `max_bytes` (the history keeps within the largest any user asked for).
    struct Limits {
        uint64_t interval_ps;
        size_t max_bytes;
    };
    // Where a state was taken: the instruction's cycle (Board::instruction_cycle) and the time then.
    struct Moment {
        uint64_t cycles;
        uint64_t ps;
    };

    Timeline(Board& board, BoardStates states);
    explicit Timeline(Board& board) : Timeline(board, board_states(board)) {}

    // Before the board runs on, from a user with these needs: a state of this moment if its
    // interval has passed since the newest, or something from outside came in since it.
    void checkpoint_if_due(const Limits& needs);
    void checkpoint();

    size_t size() const { return moments_.size(); }
    bool empty() const { return moments_.empty(); }
    size_t bytes() const { return states_.bytes(); }
    const Moment& moment(size_t index) const { return moments_.at(index); }
    // The newest state taken before the instruction cycle `cycles`, and the newest taken at or
    // before `ps`.
    std::optional<size_t> newest_before_cycle(uint64_t cycles) const;
    std::optional<size_t> newest_at_or_before_ps(uint64_t ps) const;
    // Puts the board back to state `index`; the later ones stay until forget_after().
    void restore(size_t index);
    // Drops the states taken after `cycles`: a future the board has left.
    void forget_after(uint64_t cycles);
    void clear();

private:
    Board& board_;
    BoardStates io_;
    size_t max_bytes_ = 0;
    DeltaStore states_;
    std::vector<Moment> moments_;  // of states_, oldest first
    uint64_t inputs_seen_ = 0;
};

}  // namespace ev40
