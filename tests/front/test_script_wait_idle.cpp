/*
 * Hands made-up register accesses to an IdleDetector and checks when it calls the firmware idle:
 * after enough pen-up reads of PDATG spread over enough cycles. Each step goes through observe,
 * which passes the accesses on in order and then settles with the minimum span. The detector keeps
 * its count between steps, so later batches in a test build on earlier ones until a pen-down read,
 * a write to PDATE or restart clears it. Cycle numbers therefore have to rise throughout a test.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "../support/access_recorder.h"
#include "../support/test_name.h"
#include "chip_addresses.h"
#include "front/run/idle_detector.h"

namespace ev40 {
namespace {

constexpr uint32_t kPdatg = IdleDetector::kPdatg;
constexpr uint32_t kPdate = chip_addresses::PDATE;
constexpr uint32_t kTcnto3 = chip_addresses::TCNTO3;
constexpr uint64_t kMs = 64000;  // cycles at 64 MHz

using Access = testing::RecordedAccess;

Access read(uint32_t address, uint32_t value, uint64_t cycle) { return {address, value, 4, false, cycle, 0}; }
Access write(uint32_t address, uint32_t value, uint64_t cycle) { return {address, value, 4, true, cycle, 0}; }

// The accesses of one step as the session hands them on, then the step's end.
void observe(IdleDetector& d, const std::vector<Access>& accesses, uint64_t min_cycles)
{
    for (const Access& a : accesses) d.access(a.write, a.address, a.value, a.cycle);
    d.settle(min_cycles);
}

// n reads of PDATG, `gap` cycles apart from `start`, pen up (bit 2 set) unless `down`.
std::vector<Access> polls(unsigned n, uint64_t start, uint64_t gap, bool down = false)
{
    std::vector<Access> out;
    // 0xfb is 0xff with bit 2 cleared, so the two values differ in the pen line alone.
    for (unsigned i = 0; i < n; ++i) out.push_back(read(kPdatg, down ? 0xfb : 0xff, start + i * gap));
    return out;
}

TEST(WaitIdle, RepeatedPenUpReadsForAMillisecondAreIdle)
{
    IdleDetector d;
    observe(d, polls(40, 0, 10), kMs);
    EXPECT_FALSE(d.idle()) << "enough reads, but over 400 cycles only";
    // The count goes on from the first batch: the reads now span from cycle 0 to 64390, past the
    // 64000 of one millisecond.
    observe(d, polls(40, kMs, 10), kMs);
    EXPECT_TRUE(d.idle());
}

TEST(WaitIdle, ReadsOfOtherRegistersInBetweenStillCount)
{
    // A wait with a time-out polls the timer beside the pen line.
    IdleDetector d;
    std::vector<Access> log;
    for (unsigned i = 0; i < 64; ++i) {
        // The value 0x04 has the pen bit alone set. The 64 reads lie 2000 cycles apart and so span
        // 126000, nearly two milliseconds.
        log.push_back(read(kPdatg, 0x04, i * 2000));
        log.push_back(read(kTcnto3, 1000 - i, i * 2000 + 5));
    }
    observe(d, log, kMs);
    EXPECT_TRUE(d.idle());
}

struct Interruption {
    const char* what;
    Access access;
};
std::ostream& operator<<(std::ostream& out, const Interruption& i) { return out << i.what; }

class WaitIdleInterrupted : public ::testing::TestWithParam<Interruption> {};

// The 40 polls, 3200 cycles apart, would be enough for idle by themselves; the access at 2 * kMs
// has to undo them. Afterwards exactly kMinReads new reads must do, which shows that nothing more
// is asked than at a fresh start.
TEST_P(WaitIdleInterrupted, StartsCountingAgain)
{
    IdleDetector d;
    std::vector<Access> log = polls(40, 0, 2 * kMs / 40);
    log.push_back(GetParam().access);
    observe(d, log, kMs);
    EXPECT_FALSE(d.idle()) << GetParam().what;
    observe(d, polls(IdleDetector::kMinReads, 3 * kMs, kMs / 4), kMs);
    EXPECT_TRUE(d.idle()) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Table, WaitIdleInterrupted,
                         ::testing::Values(Interruption{"pen down", read(kPdatg, 0xfb, 2 * kMs)},
                                           Interruption{"plates driven", write(kPdate, 0x60, 2 * kMs)}),
                         [](const auto& info) { return ev40::testing::test_name(info.param.what); });

TEST(WaitIdle, RestartForgetsEarlierPolling)
{
    IdleDetector d;
    observe(d, polls(100, 0, kMs / 50), kMs);
    ASSERT_TRUE(d.idle());
    d.restart();
    EXPECT_FALSE(d.idle());
    // A step without accesses must not bring the old result back.
    observe(d, {}, kMs);
    EXPECT_FALSE(d.idle());
    observe(d, polls(IdleDetector::kMinReads, 3 * kMs, kMs / 4), kMs);
    EXPECT_TRUE(d.idle());
}

TEST(WaitIdle, ByteReadOfThePortCounts)
{
    IdleDetector d;
    std::vector<Access> log;
    // Built by hand because `read` fixes the width at 4 bytes; here it is 1.
    for (unsigned i = 0; i < 64; ++i) log.push_back({kPdatg, 0x04, 1, false, i * kMs / 32, 0});
    observe(d, log, kMs);
    EXPECT_TRUE(d.idle());
}

}  // namespace
}  // namespace ev40
