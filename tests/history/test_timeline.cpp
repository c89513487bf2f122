// The run's one history, which the rewind and the debugger share: each user asks for states at
// its own pace and the states of one serve the other, something from outside forces a state
// whatever the pace, and the memory bound is the largest any user asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../support/probe_board.h"
#include "history/timeline.h"

namespace ev40 {
namespace {

constexpr uint64_t kMs = Clock::kPicosPerSecond / 1000;
constexpr Timeline::Limits kRewind{500 * kMs, size_t(64) << 20};
constexpr Timeline::Limits kDebugger{100 * kMs, size_t(64) << 20};

// A board whose clock the test moves by hand, and states of `bytes` random bytes each, which
// no compression makes smaller.
class TimelineTest : public ::testing::Test {
protected:
    explicit TimelineTest(size_t bytes = 64) : bytes_(bytes) {}

    BoardStates states()
    {
        return {[this] {
                    std::vector<uint8_t> s(bytes_);
                    for (uint8_t& b : s) b = uint8_t(random_());
                    return s;
                },
                [](const std::vector<uint8_t>&) {}};
    }
    // The board `ms` further on, `asking` for a state before it runs on.
    void run_for(uint64_t ms, Timeline& history, const Timeline::Limits& asking)
    {
        for (uint64_t i = 0; i < ms; ++i) {
            history.checkpoint_if_due(asking);
            board.clock().advance(board.clock().cycles_for_picoseconds(kMs));
        }
    }
    // The times of the states kept, in milliseconds.
    static std::vector<uint64_t> moments_ms(const Timeline& history)
    {
        std::vector<uint64_t> out;
        for (size_t i = 0; i < history.size(); ++i) out.push_back(history.moment(i).ps / kMs);
        return out;
    }

    Board board{test_image("core_probe"), probe_options()};
    size_t bytes_;
    std::mt19937 random_{29};
};

TEST_F(TimelineTest, EachUserKeepsItsPaceAndTheStatesOfOneServeTheOther)
{
    Timeline history(board, states());
    const uint64_t start = board.clock().picoseconds() / kMs;
    run_for(1000, history, kRewind);
    run_for(300, history, kDebugger);
    const std::vector<uint64_t> expected = {start, start + 500, start + 1000, start + 1100, start + 1200};
    EXPECT_EQ(moments_ms(history), expected);
    // A rewind to a moment the debugger's states hold starts from the debugger's.
    EXPECT_EQ(history.newest_at_or_before_ps((start + 1150) * kMs), 3u);
}

TEST_F(TimelineTest, AnInputFromOutsideForcesAStateAtAnyPace)
{
    Timeline history(board, states());
    const uint64_t start = board.clock().picoseconds() / kMs;
    run_for(20, history, kRewind);
    board.note_outside_input();
    run_for(20, history, kRewind);
    EXPECT_EQ(moments_ms(history), (std::vector<uint64_t>{start, start + 20}));
}

class TimelineBoundTest : public TimelineTest {
protected:
    TimelineBoundTest() : TimelineTest(size_t(1) << 20) {}
};

TEST_F(TimelineBoundTest, KeepsWithinTheLargestBoundAskedForDroppingTheOldest)
{
    Timeline history(board, states());
    const Timeline::Limits small{kMs, size_t(4) << 20}, large{kMs, size_t(8) << 20};
    run_for(20, history, small);
    EXPECT_LE(history.bytes(), small.max_bytes);
    const uint64_t oldest = history.moment(0).ps;
    run_for(20, history, large);
    run_for(20, history, small);
    EXPECT_LE(history.bytes(), large.max_bytes);
    EXPECT_GT(history.bytes(), small.max_bytes) << "the smaller ask does not shrink what the larger keeps";
    EXPECT_GT(history.moment(0).ps, oldest);
}

}  // namespace
}  // namespace ev40
