/*
 * Keeps the list of listeners and the union of the kinds they ask for, which the inline emitters
 * test, and hands each stamped event to its takers in the order they subscribed.
 */
#include "core/board_events.h"

#include <algorithm>

#include "core/clock.h"

namespace ev40 {

void BoardEvents::subscribe(BoardEventListener& listener, BoardEventKinds kinds)
{
    const auto known = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                                    [&](const Subscription& s) { return s.listener == &listener; });
    if (known == subscriptions_.end()) subscriptions_.push_back({&listener, kinds});
    else known->kinds = kinds;
    gather_kinds();
}

void BoardEvents::unsubscribe(BoardEventListener& listener)
{
    std::erase_if(subscriptions_, [&](const Subscription& s) { return s.listener == &listener; });
    gather_kinds();
}

void BoardEvents::gather_kinds()
{
    // Rebuilt from zero, since a bit may go only when no remaining subscription has it: with 0x3
    // and 0x2 subscribed, dropping the first leaves 0x2.
    kinds_ = 0;
    for (const Subscription& s : subscriptions_) kinds_ |= s.kinds;
}

void BoardEvents::deliver(BoardEvent event)
{
    event.cycle = clock_.cycles();
    event.picoseconds = clock_.picoseconds();
    const BoardEventKinds kind = event_kind(event.kind);
    for (const Subscription& s : subscriptions_)
        if (s.kinds & kind) s.listener->on_board_event(event);
}

}  // namespace ev40
