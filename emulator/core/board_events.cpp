/*
 * Keeps the listener list and hands each event to its listeners in subscription order; the flag
 * follows whether the list is empty, so inline emitters reach deliver only while someone listens.
 */
#include "core/board_events.h"

#include <algorithm>

#include "core/clock.h"

namespace ev40 {

void BoardEvents::subscribe(BoardEventListener& listener)
{
    if (std::find(listeners_.begin(), listeners_.end(), &listener) == listeners_.end()) listeners_.push_back(&listener);
    listening_ = true;
}

void BoardEvents::unsubscribe(BoardEventListener& listener)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &listener), listeners_.end());
    listening_ = !listeners_.empty();
}

void BoardEvents::deliver(BoardEvent event)
{
    // Stamped once, before the loop, so listeners share one time.
    event.cycle = clock_.cycles();
    event.picoseconds = clock_.picoseconds();
    for (BoardEventListener* listener : listeners_) listener->on_board_event(event);
}

}  // namespace ev40
