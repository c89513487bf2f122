// Where the core stops running code: the earliest event or the end of its slice, kept
// right while events come and go during the slice.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/scheduler.h"

namespace ev40 {
namespace {

TEST(SchedulerHorizon, IsTheEarlierOfTheNextEventAndTheSliceEnd)
{
    Clock clock;
    Scheduler scheduler(clock);
    Event early("early", 0, [](uint64_t) {}), late("late", 0, [](uint64_t) {});
    EXPECT_EQ(*scheduler.horizon(), Scheduler::kNever);

    scheduler.set_slice_end(1000);
    EXPECT_EQ(*scheduler.horizon(), 1000u);
    scheduler.schedule_at(late, 5000);
    EXPECT_EQ(*scheduler.horizon(), 1000u) << "an event after the slice";

    // As a device does from a register write in the middle of the slice.
    scheduler.schedule_at(early, 400);
    EXPECT_EQ(*scheduler.horizon(), 400u);
    scheduler.cancel(early);
    EXPECT_EQ(*scheduler.horizon(), 1000u);

    scheduler.set_slice_end(8000);
    EXPECT_EQ(*scheduler.horizon(), 5000u);
    scheduler.clear();
    EXPECT_EQ(*scheduler.horizon(), 8000u);
}

TEST(SchedulerHorizon, OfTheBlocksIsEarlierStillAtTheCoresMarkWhichIsNoEvent)
{
    Clock clock;
    Scheduler scheduler(clock);
    int fired = 0;
    Event event("event", 0, [&](uint64_t) { ++fired; });
    scheduler.set_slice_end(1000);
    scheduler.set_core_mark(300);
    EXPECT_EQ(*scheduler.block_horizon(), 300u);
    EXPECT_EQ(*scheduler.horizon(), 1000u) << "the mark is no deadline";
    // An event scheduled before the mark, as from a register write during the run.
    scheduler.schedule_at(event, 200);
    EXPECT_EQ(*scheduler.block_horizon(), 200u);
    clock.advance(300);
    scheduler.run_due();
    EXPECT_EQ(fired, 1) << "nothing fires at the mark";
    EXPECT_EQ(*scheduler.block_horizon(), 300u);
    scheduler.set_core_mark(Scheduler::kNever);
    EXPECT_EQ(*scheduler.block_horizon(), 1000u);
}

}  // namespace
}  // namespace ev40
