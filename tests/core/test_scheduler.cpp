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

}  // namespace
}  // namespace ev40
