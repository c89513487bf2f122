// The 7-segment display: the latch patterns of the 16 digits, blanking, the module's memory
// of what it shows, and the bank select that makes the latch answer.
#include <gtest/gtest.h>

#include "devices/segs_display.h"
#include "harness/firmware_test.h"
#include "system_support.h"

namespace {

using namespace systest;

// Checks the display routines from three sides: the values written to kSEGS, what segs_status
// remembers, and what the display device of the board shows. The recorder listens to the board's
// events and runs during one call at a time, so the set-up calls made before it stay out of the
// compared list. Each test runs segs_init first, since the bank must be selected before the latch
// is used; the test of segs_init itself clears the bits it should set.
class SegsTest : public ev40::FirmwareTest {
protected:
    ev40::testing::AccessRecorder recorder{board.events()};
    SegsTest() : FirmwareTest(ev40::BoardOptions{.load_pictures = false}) {}
    // What one call wrote to the latch.
    template <typename... Args>
    std::vector<uint32_t> latch_writes(const std::string& function, Args... args)
    {
        start_log(recorder);
        board.call(function, args...);
        recorder.stop();
        for (const auto& a : recorder.accesses()) {
            if (a.address == kSEGS) {
                EXPECT_TRUE(a.write) << "the latch is never read";
            }
        }
        return values_written(recorder, kSEGS);
    }
    uint32_t status() { return board.call("segs_status"); }
};

TEST_F(SegsTest, InitClocksThePortsSelectsTheBankAndBlanks)
{
    // Bit 6 of kPCONB (0x14f becomes 0x10f) and bit 10 of kCLKCON (0x7ff8 becomes 0x7bf8) start
    // cleared, so the checks below can pass only if segs_init sets them.
    set_reg(board, kPCONB, 0x14f & ~0x40u);
    set_reg(board, kCLKCON, 0x7ff8 & ~(1u << 10));
    EXPECT_EQ(latch_writes("segs_init"), std::vector<uint32_t>{0xff});
    EXPECT_TRUE(reg(board, kCLKCON) & (1u << 10)) << "port clock on";
    EXPECT_EQ(reg(board, kPCONB), 0x14fu) << "PB6 = nGCS1, other pins untouched";
    EXPECT_EQ(status(), 0xffu);
}

struct DigitCase {
    uint32_t argument;
    uint32_t pattern;
    uint32_t shown;
};

class SegsDigits : public SegsTest, public ::testing::WithParamInterface<DigitCase> {};

TEST_P(SegsDigits, PutcharWritesThePatternAndRemembersTheDigit)
{
    const DigitCase& c = GetParam();
    board.call("segs_init");
    // The latch gets the pattern while the status keeps the digit: argument 0x1a writes 0x18 and
    // is remembered as 0xa.
    EXPECT_EQ(latch_writes("segs_putchar", c.argument), std::vector<uint32_t>{c.pattern});
    EXPECT_EQ(status(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    AllDigits, SegsDigits,
    ::testing::Values(DigitCase{0x0, 0x12, 0x0}, DigitCase{0x1, 0x9f, 0x1}, DigitCase{0x2, 0x31, 0x2},
                      DigitCase{0x3, 0x15, 0x3}, DigitCase{0x4, 0x9c, 0x4}, DigitCase{0x5, 0x54, 0x5},
                      DigitCase{0x6, 0x50, 0x6}, DigitCase{0x7, 0x1f, 0x7}, DigitCase{0x8, 0x10, 0x8},
                      DigitCase{0x9, 0x14, 0x9}, DigitCase{0xa, 0x18, 0xa}, DigitCase{0xb, 0xd0, 0xb},
                      DigitCase{0xc, 0x72, 0xc}, DigitCase{0xd, 0x91, 0xd}, DigitCase{0xe, 0x70, 0xe},
                      DigitCase{0xf, 0x78, 0xf},
                      // only the low four bits count
                      DigitCase{0x1a, 0x18, 0xa}, DigitCase{0x23, 0x15, 0x3}, DigitCase{0xff, 0x78, 0xf}),
    [](const auto& info) { return "Arg0x" + hex(info.param.argument); });

TEST_F(SegsTest, OffBlanksAfterADigit)
{
    board.call("segs_init");
    // A digit has to be shown first, because segs_init already leaves the status at 0xff and the
    // last check would then hold without segs_off doing anything.
    board.call("segs_putchar", 5);
    EXPECT_EQ(latch_writes("segs_off"), std::vector<uint32_t>{0xff});
    EXPECT_EQ(status(), 0xffu);
}

TEST_F(SegsTest, TheLatchShowsWhatWasWritten)
{
    board.call("segs_init");
    board.call("segs_putchar", 8);
    EXPECT_EQ(board.devices().segs().latch(), 0x10u);
    EXPECT_EQ(board.devices().segs().shows(), "8");
}

}  // namespace
