/*
 * Steps the board back by loading a kept state and running forward from it to the exact moment
 * wanted.
 */
#include "front/run/rewind.h"

#include <algorithm>

namespace ev40 {

Rewind::Rewind(Session& session, Timeline& history) : session_(session), history_(history) {}

uint64_t Rewind::reach_ps() const
{
    if (history_.empty()) return 0;
    const uint64_t now = session_.now_ps(), oldest = history_.moment(0).ps;
    return now > oldest ? now - oldest : 0;
}

bool Rewind::step_back()
{
    const uint64_t reach = reach_ps();
    if (reach == 0 || session_.finished()) return false;
    Board& board = session_.board();
    // Near the oldest state the step shrinks to what is left: with 0.03 s of reach it goes back
    // 0.03 s, not 0.1 s. The target is thus not before the oldest state, and there is one to
    // restore.
    const uint64_t target = session_.now_ps() - std::min(kStepPs, reach);
    history_.restore(*history_.newest_at_or_before_ps(target));
    board.run_until_picoseconds(target);  // nothing from outside came in on the way
    // States later than the new present belong to a run that the board may not repeat.
    history_.forget_after(board.instruction_cycle());
    session_.went_back();
    return true;
}

}  // namespace ev40
