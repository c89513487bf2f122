// The 7-segment latch: decoding of the patterns, the bank select on PB6, the history.
#include <gtest/gtest.h>

#include "device_board.h"
#include "devices/interrupts.h"
#include "devices/ports.h"
#include "devices/segs_display.h"

namespace ev40 {
namespace {

// Offset of the port B configuration within the ports block. The two values written to it below
// differ in bit 6 alone: clear makes PB6 an output, set gives it to nGCS1.
constexpr uint32_t kPconb = 0x08;

struct DecodeCase {
    uint8_t pattern;
    const char* shows;
};

class SegsDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SegsDecoding, APatternShowsItsDigit)
{
    EXPECT_EQ(SegsDisplay::decode(GetParam().pattern), GetParam().shows);
}

// The segments are active low: a 0 bit lights one, so 0xff is blank and 0x10 lights all seven. Bit
// 4 is the decimal point and does not affect the digit. A pattern that matches no digit gets its
// own text instead of a nearest guess. The test names carry the pattern in decimal, 0x12 as
// Pattern18, so each pattern may appear once.
INSTANTIATE_TEST_SUITE_P(
    Patterns, SegsDecoding,
    ::testing::Values(DecodeCase{0x12, "0"}, DecodeCase{0x9f, "1"}, DecodeCase{0x31, "2"}, DecodeCase{0x15, "3"},
                      DecodeCase{0x9c, "4"}, DecodeCase{0x54, "5"}, DecodeCase{0x50, "6"}, DecodeCase{0x1f, "7"},
                      DecodeCase{0x10, "8"}, DecodeCase{0x14, "9"}, DecodeCase{0x18, "A"}, DecodeCase{0xd0, "b"},
                      DecodeCase{0x72, "C"}, DecodeCase{0x91, "d"}, DecodeCase{0x70, "E"}, DecodeCase{0x78, "F"},
                      DecodeCase{0xff, "blank"}, DecodeCase{0xef, "blank"},  // the decimal point alone
                      DecodeCase{0x00, "8"},                                 // 8 with the point
                      DecodeCase{0x7f, "not a digit"}, DecodeCase{0xfe, "not a digit"}),
    [](const auto& info) { return "Pattern" + std::to_string(info.param.pattern); });

// The members are built in this order because the ports take the interrupt controller and the
// latch takes the ports, which it asks about PB6.
class SegsTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    InterruptController ic{board.context()};
    Ports ports{board.context(), ic};
    SegsDisplay segs{board.context(), ports};
};

TEST_F(SegsTest, WritesAreIgnoredAndReportedUntilPb6CarriesNgcs1)
{
    ports.write(kPconb, 0x10f, 4);  // PB6 an output
    segs.write(0, 0x12, 1);
    EXPECT_EQ(segs.latch(), 0xffu);
    EXPECT_EQ(segs.shows(), "blank");
    EXPECT_TRUE(board.reported("PB6 does not carry nGCS1"));
    // 0x14f is 0x10f with bit 6 added, so the same write as before now reaches the latch.
    ports.write(kPconb, 0x14f, 4);
    segs.write(0, 0x12, 1);
    EXPECT_EQ(segs.latch(), 0x12u);
    EXPECT_EQ(segs.shows(), "0");
}

TEST_F(SegsTest, TheHistoryHoldsEachChangeWithItsTime)
{
    // No port set-up comes first: after reset PB6 already carries nGCS1.
    segs.write(0, 0x15, 1);
    board.advance(800);
    // Repeating the latched pattern adds no entry, so the history ends with two entries, not
    // three.
    segs.write(0, 0x15, 1);  // no change
    segs.write(0, 0xff, 1);
    ASSERT_EQ(segs.history().size(), 2u);
    EXPECT_EQ(segs.history()[0].pattern, 0x15u);
    EXPECT_EQ(segs.history()[0].cycle, 0u);
    EXPECT_EQ(segs.history()[1].pattern, 0xffu);
    // A cycle lasts 125,000 ps at 8 MHz, so 800 cycles are 100 microseconds.
    EXPECT_EQ(segs.history()[1].picoseconds, 800u * 125'000);
}

TEST_F(SegsTest, TheDecimalPointIsReadApart)
{
    segs.write(0, 0x00, 1);
    EXPECT_TRUE(segs.decimal_point_lit());
    EXPECT_EQ(segs.shows(), "8");
    // Only bit 4 differs from the write before: the digit stays 8 and the point goes out.
    segs.write(0, 0x10, 1);
    EXPECT_FALSE(segs.decimal_point_lit());
}

TEST_F(SegsTest, AReadIsReported)
{
    EXPECT_EQ(segs.read(0, 1), 0xffu);
    EXPECT_TRUE(board.reported("write-only 7-segment latch"));
}

TEST_F(SegsTest, AWordWriteLatchesItsLowByte)
{
    // Only 0x9f, the pattern of 1, reaches the eight-bit latch; 0xabcd is dropped.
    segs.write(0, 0xabcd9f, 4);
    EXPECT_EQ(segs.shows(), "1");
}

}  // namespace
}  // namespace ev40
