/*
 * Saved states and the moments they were taken sit in two parallel lists, pushed and trimmed
 * together so that one index serves both. The searches need the moments in ascending order, so
 * after restore() to an older state, forget_after() has to drop the later ones before the next
 * checkpoint().
 */
#include "history/timeline.h"

#include <algorithm>

#include "board/board.h"

namespace ev40 {

Timeline::Timeline(Board& board, BoardStates states) : board_(board), io_(std::move(states)) {}

BoardStates board_states(Board& board)
{
    return {[&board] { return board.save_state(); }, [&board](const std::vector<uint8_t>& s) { board.load_state(s); }};
}

void Timeline::checkpoint_if_due(const Limits& needs)
{
    max_bytes_ = std::max(max_bytes_, needs.max_bytes);
    const uint64_t now = board_.clock().picoseconds();
    if (moments_.empty() || board_.outside_inputs() != inputs_seen_ || now >= moments_.back().ps + needs.interval_ps)
        checkpoint();
}

void Timeline::checkpoint()
{
    const uint64_t cycle = board_.instruction_cycle();
    inputs_seen_ = board_.outside_inputs();
    if (!moments_.empty() && moments_.back().cycles == cycle) {
        // The same moment again (an input while halted): the newer state is the one to keep.
        states_.pop_back();
        moments_.pop_back();
    }
    states_.push_back(io_.save());
    moments_.push_back({cycle, board_.clock().picoseconds()});
    // The newest state stays even when it alone exceeds the bound, so there is still one to go
    // back to.
    while (states_.size() > 1 && states_.bytes() > max_bytes_) {
        states_.pop_front();
        moments_.erase(moments_.begin());
    }
}

std::optional<size_t> Timeline::newest_before_cycle(uint64_t cycles) const
{
    const auto after = std::lower_bound(moments_.begin(), moments_.end(), cycles,
                                        [](const Moment& m, uint64_t c) { return m.cycles < c; });
    // With states at cycles 100, 200 and 300, asking for 200 gives index 0, as the match is
    // strict; asking for 100 gives nothing.
    if (after == moments_.begin()) return std::nullopt;
    return size_t(after - moments_.begin()) - 1;
}

std::optional<size_t> Timeline::newest_at_or_before_ps(uint64_t ps) const
{
    const auto after = std::upper_bound(moments_.begin(), moments_.end(), ps,
                                        [](uint64_t p, const Moment& m) { return p < m.ps; });
    if (after == moments_.begin()) return std::nullopt;
    return size_t(after - moments_.begin()) - 1;
}

void Timeline::restore(size_t index)
{
    io_.load(states_.at(index));
    // The count is read again after the load, so that the restore itself does not pass for a new
    // outside input and force a checkpoint.
    inputs_seen_ = board_.outside_inputs();
}

void Timeline::clear()
{
    states_.clear();
    moments_.clear();
}

void Timeline::forget_after(uint64_t cycles)
{
    while (!moments_.empty() && moments_.back().cycles > cycles) {
        states_.pop_back();
        moments_.pop_back();
    }
}

}  // namespace ev40
