#include <gtest/gtest.h>

#include <ostream>

#include "../support/test_name.h"
#include "chip_addresses.h"
#include "front/run/idle_detector.h"

namespace ev40 {
namespace {

constexpr uint32_t kPdatg = IdleDetector::kPdatg;
constexpr uint32_t kPdate = chip_addresses::PDATE;
constexpr uint32_t kTcnto3 = chip_addresses::TCNTO3;
constexpr uint64_t kMs = 64000;  // cycles at 64 MHz

BusAccess read(uint32_t address, uint32_t value, uint64_t cycle) { return {address, value, 4, false, cycle, 0}; }
BusAccess write(uint32_t address, uint32_t value, uint64_t cycle) { return {address, value, 4, true, cycle, 0}; }

// n reads of PDATG, `gap` cycles apart from `start`, pen up (bit 2 set) unless `down`.
std::vector<BusAccess> polls(unsigned n, uint64_t start, uint64_t gap, bool down = false)
{
    std::vector<BusAccess> out;
    for (unsigned i = 0; i < n; ++i) out.push_back(read(kPdatg, down ? 0xfb : 0xff, start + i * gap));
    return out;
}

TEST(WaitIdle, RepeatedPenUpReadsForAMillisecondAreIdle)
{
    IdleDetector d;
    d.observe(polls(40, 0, 10), kMs);
    EXPECT_FALSE(d.idle()) << "enough reads, but over 400 cycles only";
    d.observe(polls(40, kMs, 10), kMs);
    EXPECT_TRUE(d.idle());
}

TEST(WaitIdle, ReadsOfOtherRegistersInBetweenStillCount)
{
    // A wait with a time-out polls the timer beside the pen line.
    IdleDetector d;
    std::vector<BusAccess> log;
    for (unsigned i = 0; i < 64; ++i) {
        log.push_back(read(kPdatg, 0x04, i * 2000));
        log.push_back(read(kTcnto3, 1000 - i, i * 2000 + 5));
    }
    d.observe(log, kMs);
    EXPECT_TRUE(d.idle());
}

struct Interruption {
    const char* what;
    BusAccess access;
};
std::ostream& operator<<(std::ostream& out, const Interruption& i) { return out << i.what; }

class WaitIdleInterrupted : public ::testing::TestWithParam<Interruption> {};

TEST_P(WaitIdleInterrupted, StartsCountingAgain)
{
    IdleDetector d;
    std::vector<BusAccess> log = polls(40, 0, 2 * kMs / 40);
    log.push_back(GetParam().access);
    d.observe(log, kMs);
    EXPECT_FALSE(d.idle()) << GetParam().what;
    d.observe(polls(IdleDetector::kMinReads, 3 * kMs, kMs / 4), kMs);
    EXPECT_TRUE(d.idle()) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Table, WaitIdleInterrupted,
                         ::testing::Values(Interruption{"pen down", read(kPdatg, 0xfb, 2 * kMs)},
                                           Interruption{"plates driven", write(kPdate, 0x60, 2 * kMs)}),
                         [](const auto& info) { return ev40::testing::test_name(info.param.what); });

TEST(WaitIdle, RestartForgetsEarlierPolling)
{
    IdleDetector d;
    d.observe(polls(100, 0, kMs / 50), kMs);
    ASSERT_TRUE(d.idle());
    d.restart();
    EXPECT_FALSE(d.idle());
    d.observe({}, kMs);
    EXPECT_FALSE(d.idle());
    d.observe(polls(IdleDetector::kMinReads, 3 * kMs, kMs / 4), kMs);
    EXPECT_TRUE(d.idle());
}

TEST(WaitIdle, ByteReadOfThePortCounts)
{
    IdleDetector d;
    std::vector<BusAccess> log;
    for (unsigned i = 0; i < 64; ++i) log.push_back({kPdatg, 0x04, 1, false, i * kMs / 32, 0});
    d.observe(log, kMs);
    EXPECT_TRUE(d.idle());
}

}  // namespace
}  // namespace ev40
