/*
 * Writes save state files as the session reaches their times, taking the due ones off the back of
 * a list sorted latest first.
 */
#include "front/run/timed_states.h"

#include <algorithm>

#include "front/run/session.h"
#include "history/state_file.h"

namespace ev40 {

TimedStates::TimedStates(std::vector<TimedSnapshot> states) : pending_(std::move(states))
{
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const TimedSnapshot& a, const TimedSnapshot& b) { return a.ps > b.ps; });
}

void TimedStates::poll(Session& session)
{
    while (!pending_.empty() && pending_.back().ps <= session.now_ps()) {
        // An entry leaves pending_ only once saved; if the save throws, it stays.
        save_state_file(session.board(), pending_.back().file);
        written_.push_back(pending_.back().file);
        pending_.pop_back();
    }
}

}  // namespace ev40
