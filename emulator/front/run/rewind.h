// The rewind of the window and the page: the board's states of the last minute or more of virtual time (a
// Timeline), and steps of a tenth of a second back through them, each a state loaded and the
// stretch after it run again. The board runs on from where the rewind stops; what the stylus
// script or the tour has done stays done.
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

    explicit Rewind(Session& session, Timeline::Limits limits = kLimits);

    // Before the board runs on.
    void record() { timeline_.checkpoint_if_due(); }
    // One step back; false at the oldest moment kept or once the run is over.
    bool step_back();
    // Forgets every state: the board was put elsewhere (a state file loaded).
    void clear() { timeline_.clear(); }
    // How far back it can go from here.
    uint64_t reach_ps() const;
    const Timeline& timeline() const { return timeline_; }

private:
    Session& session_;
    Timeline timeline_;
};

}  // namespace ev40
