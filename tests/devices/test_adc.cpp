/*
 * Drives the ADC model through its registers and checks what they read at exact clock cycles. A
 * test writes the control register, moves time with the board's advance(), which fires the events
 * that fall due, and then reads the start bit, the end flag or the result. The fixture gives the
 * inputs values that tell them apart, and start() makes the two control writes of a conversion.
 * Expected cycles count from the start and follow from the prescaler, so they change with it.
 */
#include "devices/adc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_board.h"

namespace ev40 {
namespace {

constexpr uint32_t ADCCON = 0x00, ADCPSR = 0x04, ADCDAT = 0x08;

class AdcTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    // Declared after the board, whose clock, scheduler and bus its context refers to.
    Adc adc{board.context()};

    void SetUp() override
    {
        // Input n reads 100 + n, so a result names the input it came from.
        for (int n = 0; n < Adc::kInputs; ++n) adc.set_input(n, [n] { return uint16_t(100 + n); });
        adc.write(ADCPSR, 19, 4);
    }
    // The driver's steps: select the input (waking the converter), then start.
    void start(uint32_t input)
    {
        // Bit 5, set after reset, is the sleep bit; writing the input number alone clears it.
        adc.write(ADCCON, input << 2, 4);
        // Reading back first keeps the input selection, which a plain write of 1 would change to
        // input 0.
        adc.write(ADCCON, adc.read(ADCCON, 4) | 1, 4);
    }
    bool start_bit() { return adc.read(ADCCON, 4) & 1; }
    bool end_flag() { return adc.read(ADCCON, 4) & 0x40; }
};

TEST_F(AdcTest, ResetLeavesTheConverterAsleep)
{
    // The fixture's converter already has its prescaler written, so the reset values need a new
    // one.
    Adc fresh{board.context()};
    EXPECT_EQ(fresh.read(ADCCON, 4), 0x20u);
    EXPECT_EQ(fresh.read(ADCPSR, 4), 0u);
    EXPECT_EQ(fresh.read(ADCDAT, 4), 0u);
}

struct Step {
    uint64_t at;  // MCLK cycles after the start
    bool start_bit, end_flag;
};

TEST_F(AdcTest, StartBitClearsWhenTheConversionBeginsAndTheFlagSetsAtItsEnd)
{
    // Prescaler 19: one converter clock is 40 MCLK cycles, a conversion 640.
    const Step first[] = {{0, true, false}, {39, true, false}, {40, false, false}, {679, false, false}, {680, false, true}};
    // A second conversion: the previous end flag stays up until the new one begins.
    const Step second[] = {{0, true, true}, {39, true, true}, {40, false, false}, {680, false, true}};
    for (const auto& steps : {std::vector<Step>(std::begin(first), std::end(first)),
                              std::vector<Step>(std::begin(second), std::end(second))}) {
        // Both rounds use the same converter, so the second starts with the first one's end flag
        // still up.
        start(1);
        uint64_t t = 0;
        for (const Step& s : steps) {
            // The steps hold times since the start, so the clock moves by the difference from the
            // previous step.
            board.advance(s.at - t);
            t = s.at;
            EXPECT_EQ(start_bit(), s.start_bit) << "cycle " << s.at;
            EXPECT_EQ(end_flag(), s.end_flag) << "cycle " << s.at;
        }
        EXPECT_EQ(adc.read(ADCDAT, 4), 101u);
    }
}

// A converter clock is 2 * (prescaler + 1) cycles, which is also the wait before the conversion
// begins, and the conversion takes 16 of them: prescaler 255 gives 512 and 8192.
struct PrescalerCase {
    uint32_t prescaler;
    uint64_t begin, conversion;
};

class AdcPrescalerTest : public AdcTest, public ::testing::WithParamInterface<PrescalerCase> {};

TEST_P(AdcPrescalerTest, ConversionTakesSixteenConverterClocks)
{
    const PrescalerCase& c = GetParam();
    adc.write(ADCPSR, c.prescaler, 4);
    EXPECT_EQ(adc.conversion_cycles(), c.conversion);
    start(0);
    board.advance(c.begin + c.conversion - 1);
    EXPECT_FALSE(end_flag());
    board.advance(1);
    EXPECT_TRUE(end_flag());
}

INSTANTIATE_TEST_SUITE_P(Prescalers, AdcPrescalerTest,
                         ::testing::Values(PrescalerCase{0, 2, 32}, PrescalerCase{19, 40, 640},
                                           PrescalerCase{255, 512, 8192}),
                         [](const auto& info) { return "Prescaler" + std::to_string(info.param.prescaler); });

TEST_F(AdcTest, ResultComesFromTheSelectedInputInTenBits)
{
    adc.set_input(7, [] { return uint16_t(5000); });  // beyond full scale
    adc.set_input(6, nullptr);                         // nothing connected
    // An input with nothing connected converts to 0, and 5000 is held at the ten-bit maximum,
    // 1023.
    const uint32_t expected[Adc::kInputs] = {100, 101, 102, 103, 104, 105, 0, 1023};
    for (uint32_t n = 0; n < Adc::kInputs; ++n) {
        start(n);
        board.advance(680);
        EXPECT_EQ(adc.read(ADCDAT, 4), expected[n]) << "AIN" << n;
    }
}

TEST_F(AdcTest, InputIsHeldWhenTheConversionBegins)
{
    uint16_t level = 300;
    adc.set_input(2, [&] { return level; });
    start(2);
    board.advance(40);
    // Changed at cycle 40, just after the conversion began, so the result must still be the 300
    // taken then.
    level = 900;
    board.advance(640);
    EXPECT_EQ(adc.read(ADCDAT, 4), 300u);
}

TEST_F(AdcTest, StartWhileAsleepIsReportedAndConvertsNothing)
{
    adc.write(ADCCON, 0x20 | 1, 4);
    board.advance(10000);
    EXPECT_FALSE(end_flag());
    EXPECT_TRUE(board.reported("asleep"));
}

TEST_F(AdcTest, ReadStartBeginsTheNextConversionOnEachRead)
{
    adc.write(ADCCON, 3u << 2 | 2, 4);  // read-start on AIN3
    // This read gives no result yet; it is made to start the first conversion.
    adc.read(ADCDAT, 4);
    EXPECT_TRUE(start_bit());
    board.advance(680);
    EXPECT_TRUE(end_flag());
    EXPECT_EQ(adc.read(ADCDAT, 4), 103u);
    EXPECT_TRUE(start_bit());
}

TEST_F(AdcTest, EveryConversionEndRequestsTheInterrupt)
{
    int requests = 0;
    adc.set_interrupt_request([&] { ++requests; });
    for (int i = 0; i < 3; ++i) {
        start(0);
        board.advance(680);
    }
    EXPECT_EQ(requests, 3);
}

TEST_F(AdcTest, ResultAndFlagAreReadOnly)
{
    adc.write(ADCDAT, 55, 4);
    adc.write(ADCCON, 0x40, 4);
    EXPECT_EQ(adc.read(ADCDAT, 4), 0u);
    EXPECT_FALSE(end_flag());
    EXPECT_TRUE(board.reported("read-only"));
}

TEST_F(AdcTest, ControlStaysStableUntilTheNextPhase)
{
    EXPECT_EQ(adc.stable_until(ADCCON, board.clock.cycles()), UINT64_MAX);
    start(0);
    // The answer is the last cycle on which the value holds, inclusive: the start bit clears at
    // 40, so 39, and the flag sets at 680, so 679 below.
    EXPECT_EQ(adc.stable_until(ADCCON, board.clock.cycles()), 39u);
    board.advance(39);
    EXPECT_TRUE(start_bit()) << "the last cycle of the value";
    board.advance(1);
    EXPECT_FALSE(start_bit()) << "the conversion begins on the next";
    EXPECT_EQ(adc.stable_until(ADCCON, board.clock.cycles()), 679u);
    board.advance(640);
    EXPECT_EQ(adc.stable_until(ADCDAT, board.clock.cycles()), UINT64_MAX);
    adc.write(ADCCON, 0x2, 4);
    EXPECT_EQ(adc.stable_until(ADCDAT, board.clock.cycles()), 0u);  // a read would start a conversion
}

}  // namespace
}  // namespace ev40
