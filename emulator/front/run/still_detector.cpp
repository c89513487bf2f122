/*
 * Times how long successive frames stay equal: a different picture restarts the span, an equal one
 * completes it once still_ps_ has passed.
 */
#include "front/run/still_detector.h"

namespace ev40 {

bool StillDetector::frame(const PanelPicture& picture, uint64_t ps)
{
    if (!has_current_ || !(picture == current_)) {
        current_ = picture;
        has_current_ = true;
        since_ps_ = ps;
        reported_ = false;
        return false;
    }
    if (reported_ || ps - since_ps_ < still_ps_) return false;
    reported_ = true;
    return true;
}

}  // namespace ev40
