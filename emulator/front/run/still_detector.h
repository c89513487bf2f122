// Finds the moments when the panel has come to rest: the same picture, frame after frame, for
// a given span of virtual time. Each resting picture is reported once, when the span is
// reached; the panel must change before it can be reported again.
#pragma once

#include <cstdint>
#include <optional>

#include "front/media/panel_picture.h"

namespace ev40 {

class StillDetector {
public:
    explicit StillDetector(uint64_t still_ps) : still_ps_(still_ps) {}

    // A frame as the panel shows it at virtual time `ps`. True when this frame completes a
    // still span (once per resting picture).
    bool frame(const PanelPicture& picture, uint64_t ps);
    // Forget the current picture: a frame equal to it starts a new span.
    void forget() { has_current_ = false; }

private:
    uint64_t still_ps_;
    PanelPicture current_;
    bool has_current_ = false;
    uint64_t since_ps_ = 0;
    bool reported_ = false;
};

}  // namespace ev40
