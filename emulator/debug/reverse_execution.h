// The debugger's way back: `bc` to the last breakpoint or watched write before the present,
// `bs` to the instruction boundary before it. Both load the newest state of the timeline taken
// before the present and run forward from it, once to find out (the hits of the breakpoints and
// watchpoints on the way, or the instructions run) and once more to stop at the last of them;
// a stretch without one sends the search one state further back. The same state run the same
// way makes the same stops, so the second run stops where the first found the last one. A
// quick run at full speed first skips the stretches that cannot hold a hit.
// The states after the moment reached are dropped: the board runs on from there.
#pragma once

#include <cstdint>

#include "debug/gdb_target.h"
#include "history/timeline.h"

namespace ev40 {

class ReverseExecution {
public:
    enum class Result {
        Stopped,       // at a hit or the instruction before; the core's debug event says which
        HistoryStart,  // nothing before: at the oldest state kept
    };

    ReverseExecution(GdbTarget& target, Timeline& timeline) : target_(target), timeline_(timeline) {}

    Result continue_back();
    Result step_back();

private:
    uint64_t clock_at(uint64_t end_cycle);
    bool may_hit(uint64_t end_cycle);
    uint64_t count_hits(uint64_t end_cycle);
    void run_to_hit(uint64_t hit, uint64_t end_cycle);
    uint64_t count_steps(uint64_t end_cycle);
    void run_steps(uint64_t steps, uint64_t end_cycle);
    Result at_start();

    GdbTarget& target_;
    Timeline& timeline_;
};

}  // namespace ev40
