// The rewind of the window and the page: the run's history (a Timeline) kept with a state at
// least every half second over the last minute or more of virtual time, and steps of a tenth
// of a second back through it, each a state loaded and the stretch after it run again. The
// board runs on from where the rewind stops; what the stylus script or the tour has done
// stays done.
#pragma once

#include <cstddef>
#include <cstdint>

#include "front/run/session.h"
#include "history/timeline.h"

namespace ev40 {

class Rewind {
public:
    static constexpr uint64_t kStepPs = Clock::kPicosPerSecond / 10;
    // A state every half second, within the memory that 60 s take in the album (bench/
    // figure emulator.rewind_bytes_per_60s), with room to spare.
    static constexpr Timeline::Limits kLimits{Clock::kPicosPerSecond / 2, size_t(256) << 20};

    Rewind(Session& session, Timeline& history);

    // Before the board runs on.
    void record() { history_.checkpoint_if_due(kLimits); }
    // One step back; false at the oldest moment kept or once the run is over.
    bool step_back();
    // Forgets every state: the board was put elsewhere (a state file loaded).
    void clear() { history_.clear(); }
    // How far back it can go from here.
    uint64_t reach_ps() const;
    const Timeline& history() const { return history_; }

private:
    Session& session_;
    Timeline& history_;
};

}  // namespace ev40
