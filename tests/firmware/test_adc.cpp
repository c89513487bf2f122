// ADC driver: its switch, the order of its register accesses, the five-conversion average
// and the interrupt hooks, against the emulated converter.
#include <string>
#include <vector>

#include "board/board.h"
#include "devices/adc.h"
#include "harness/firmware_test.h"
#include "../support/access_recorder.h"
#include "../support/board_registers.h"

namespace {

using board_registers::kADCCON;
using board_registers::kCLKCON;
using board_registers::kI_ISPC;
using board_registers::kINTMSK;

// The bit masks below are shared by the checks. kSleep is bit 5 of ADCCON, whose bit 0 starts a
// conversion, whose channel number sits from bit 2 up and whose bit 6 is the end flag.
constexpr uint32_t kADCPSR = chip_addresses::ADCPSR;
constexpr uint32_t kADCDAT = chip_addresses::ADCDAT;
constexpr uint32_t kPISR_ADC = board_registers::kISR_TABLE + 0x20;
constexpr uint32_t kBIT_ADC = 1u << 0;
constexpr uint32_t kBIT_GLOBAL = 1u << 26;
constexpr uint32_t kClockADC = 1u << 12;
constexpr uint32_t kSleep = 1u << 5;

class AdcTest : public ev40::FirmwareTest {
protected:
    // Built from the base fixture's board, which therefore exists before the recorder and outlives
    // it.
    ev40::testing::AccessRecorder recorder{board.events()};
    AdcTest() : FirmwareTest(ev40::BoardOptions{.load_pictures = false})
    {
        board.cpu().set_fast_forward(true);
        board.call("timers_init");  // the converter's waits are calibrated delays
    }

    // Clears the recorder first, so the returned log holds the accesses of this one call and
    // nothing from the set-up before it. It comes back as a copy that later recordings cannot
    // change.
    std::vector<ev40::testing::RecordedAccess> logged(const std::string& function, uint32_t arg = 0)
    {
        recorder.clear();
        recorder.start();
        board.call(function, arg);
        recorder.stop();
        return recorder.accesses();
    }
    // Expects b to be the later access. The cycles are converted at the clock rate in force now,
    // so the result holds only if that rate did not change between the two.
    double ms_between(const ev40::testing::RecordedAccess& a, const ev40::testing::RecordedAccess& b)
    {
        return double(b.cycle - a.cycle) * 1000.0 / board.clock().mclk_hz();
    }
    // Readings handed out one per conversion, cycling.
    void feed(int input, std::vector<uint16_t> readings)
    {
        conversions_ = 0;
        // The closure keeps its own copy of the readings but counts through the fixture, so a test
        // can check conversions_ afterwards. The list must not be empty, because its size is the
        // divisor; a single reading such as {300} is repeated for every conversion.
        board.devices().adc().set_input(input, [this, readings] { return readings[conversions_++ % readings.size()]; });
    }
    size_t conversions_ = 0;
};

// Returns the index of the first matching write at or after `from`, or log.size() when there is
// none. Tests use that value both to guard an index before reading the entry and to assert that a
// write is absent.
size_t find_write(const std::vector<ev40::testing::RecordedAccess>& log, uint32_t address, size_t from = 0)
{
    for (size_t i = from; i < log.size(); i++)
        if (log[i].write && log[i].address == address) return i;
    return log.size();
}

TEST_F(AdcTest, StatusFollowsTheSwitch)
{
    EXPECT_EQ(board.call("adc_status"), 0u) << "OFF at load";
    board.call("adc_init");
    EXPECT_EQ(board.call("adc_status"), 0u);
    board.call("adc_on");
    EXPECT_EQ(board.call("adc_status"), 1u);
    board.call("adc_off");
    EXPECT_EQ(board.call("adc_status"), 0u);
}

TEST_F(AdcTest, InitClocksTheConverterSetsThePrescalerAndPutsItToSleep)
{
    // Written before the log starts, so the first CLKCON write found below belongs to adc_init.
    // From 0x0008, adding bits 12 and 7 gives the 0x1088 expected.
    board.bus().cpu_write(kCLKCON, 0x0008, 4);  // only the timers clocked
    const auto log = logged("adc_init");
    const size_t clocks = find_write(log, kCLKCON);
    const size_t prescaler = find_write(log, kADCPSR);
    const size_t sleep = find_write(log, kADCCON);
    // The search resumes just past the first CLKCON write. If that one was missing, this one is
    // too, so the single assertion below covers both indexes.
    const size_t clock_off = find_write(log, kCLKCON, clocks + 1);
    ASSERT_LT(clock_off, log.size());
    EXPECT_EQ(log[clocks].value, 0x1088u) << "ADC and bridge bits set directly";
    EXPECT_LT(clocks, prescaler);
    EXPECT_EQ(log[prescaler].value, 19u);
    EXPECT_LT(prescaler, sleep);
    EXPECT_EQ(log[sleep].value & kSleep, kSleep);
    EXPECT_LT(sleep, clock_off);
    EXPECT_EQ(log[clock_off].value & kClockADC, 0u) << "adc_off stops the converter's clock";
    EXPECT_EQ(board.bus().cpu_read(kCLKCON, 4) & kClockADC, 0u);
}

TEST_F(AdcTest, OnClocksBeforeWakingAndWaitsTenMilliseconds)
{
    board.call("adc_init");
    const auto log = logged("adc_on");
    const size_t clock_on = find_write(log, kCLKCON);
    const size_t wake = find_write(log, kADCCON);
    ASSERT_LT(wake, log.size());
    EXPECT_LT(clock_on, wake);
    EXPECT_EQ(log[clock_on].value & kClockADC, kClockADC);
    EXPECT_EQ(log[wake].value & kSleep, 0u);
    // Measured from the waking write to the return of adc_on, so it also includes the few
    // instructions after the delay; the upper bound leaves room for them.
    const double waited = double(board.clock().cycles() - log[wake].cycle) * 1000.0 / board.clock().mclk_hz();
    EXPECT_GE(waited, 9.9);
    EXPECT_LT(waited, 11.0);
}

TEST_F(AdcTest, OffSleepsBeforeStoppingTheClock)
{
    board.call("adc_init");
    board.call("adc_on");
    const auto log = logged("adc_off");
    const size_t sleep = find_write(log, kADCCON);
    const size_t clock_off = find_write(log, kCLKCON);
    ASSERT_LT(clock_off, log.size());
    // Sleep must be written while the converter is still clocked, the mirror image of the order in
    // adc_on.
    EXPECT_LT(sleep, clock_off);
    EXPECT_EQ(log[sleep].value & kSleep, kSleep);
}

struct AverageCase {
    std::vector<uint16_t> readings;
    uint16_t average;
};

class AdcAverageTest : public AdcTest, public ::testing::WithParamInterface<AverageCase> {};

// The sum is divided by five and the fraction dropped: 100+101+101+102+103 is 507, giving 101. The
// case ending in 4 tells truncation from rounding, since 4/5 must give 0 and not 1. Five readings
// of 1023 add up to 5115, so the sum needs more than the ten bits of one reading.
TEST_P(AdcAverageTest, AveragesFiveConversionsTruncating)
{
    board.call("adc_init");
    board.call("adc_on");
    feed(1, GetParam().readings);
    EXPECT_EQ(board.call("adc_getSample", 1), GetParam().average);
    EXPECT_EQ(conversions_, 5u);
}

INSTANTIATE_TEST_SUITE_P(Readings, AdcAverageTest,
                         ::testing::Values(AverageCase{{100, 101, 101, 102, 103}, 101},
                                           AverageCase{{1023, 1023, 1023, 1023, 1023}, 1023},
                                           AverageCase{{0, 0, 0, 0, 4}, 0}, AverageCase{{0, 0, 0, 0, 0}, 0},
                                           AverageCase{{5, 6, 7, 8, 9}, 7}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique in the suite, so the readings are joined as in
                             // Of_5_6_7_8_9.
                             std::string name = "Of";
                             for (const uint16_t r : info.param.readings) name += "_" + std::to_string(r);
                             return name;
                         });

// Select (a whole-word write of ch << 2), 10 ms, then five times: start, poll until the
// start bit is 0, poll until the end flag is 1, read the result.
TEST_F(AdcTest, SampleSequence)
{
    board.call("adc_init");
    board.call("adc_on");
    feed(6, {300});
    const auto log = logged("adc_getSample", 6);
    const size_t select = find_write(log, kADCCON);
    ASSERT_LT(select, log.size());
    // Comparing the whole word also proves that the start and sleep bits are 0 while the channel
    // settles: 6 << 2 is 0x18, and the start write that follows is 0x19.
    EXPECT_EQ(log[select].value, 6u << 2);
    size_t at = select + 1;
    for (int n = 0; n < 5; n++) {
        SCOPED_TRACE(n);
        const size_t start = find_write(log, kADCCON, at);
        ASSERT_LT(start, log.size());
        EXPECT_EQ(log[start].value & 0x3f, (6u << 2) | 1u) << "read-modify-write: the read-only end flag may ride along";
        if (n == 0) {
            EXPECT_GE(ms_between(log[select], log[start]), 9.9) << "settling wait";
        }
        // Two stages in a fixed order. A poll with the start bit at 0 sets `began`, and only later
        // polls count towards `ended`, so one read cannot satisfy both.
        bool began = false, ended = false;
        size_t i = start + 1;
        // Walks the log up to the first read of the result; reaching the end of the log means the
        // result was not read.
        for (; i < log.size() && !(log[i].address == kADCDAT && !log[i].write); i++) {
            EXPECT_FALSE(log[i].write) << "nothing is written while the conversion runs";
            if (log[i].address != kADCCON) continue;
            if (!began) {
                began = !(log[i].value & 1);
            } else {
                // Overwritten by every poll, so it ends up holding what the last ADCCON read
                // before the result showed.
                ended = log[i].value & 0x40;
            }
        }
        ASSERT_LT(i, log.size()) << "result read";
        EXPECT_TRUE(began && ended) << "the start bit was seen 0 before the end flag was seen 1";
        // The next round searches from after this result, so each start write is matched to its
        // own conversion.
        at = i + 1;
    }
    EXPECT_EQ(find_write(log, kADCCON, at), log.size()) << "exactly five conversions";
}

TEST_F(AdcTest, SampleDoesNotLookAtTheSwitch)
{
    board.call("adc_init");
    board.call("adc_on");
    feed(0, {512});
    // Five equal readings average to themselves, so 512 comes back unchanged.
    EXPECT_EQ(board.call("adc_getSample", 0), 512u);
    EXPECT_EQ(board.call("adc_status"), 1u);
    const auto log = logged("adc_getSample", 0);
    EXPECT_EQ(find_write(log, kCLKCON), log.size()) << "the converter's clock is left alone";
}

TEST_F(AdcTest, OpenInstallsHandlerAndUnmasksCloseRestoresDummy)
{
    const uint32_t isr = board.symbol("isr_TS_dummy");  // any function address will do
    const auto log = logged("adc_open", isr);
    EXPECT_EQ(board.read32(kPISR_ADC), isr);
    const size_t clear = find_write(log, kI_ISPC);
    ASSERT_LT(clear, log.size());
    EXPECT_EQ(log[clear].value, kBIT_ADC) << "the pending bit itself, never a read-modify-write";
    const uint32_t mask = board.bus().cpu_read(kINTMSK, 4);
    // A mask bit at 0 lets the interrupt through, and both the converter's own bit and the global
    // one must be open for it to reach the core.
    EXPECT_EQ(mask & (kBIT_ADC | kBIT_GLOBAL), 0u);

    board.call("adc_close");
    EXPECT_EQ(board.read32(kPISR_ADC), board.symbol("isr_ADC_dummy"));
    const uint32_t closed = board.bus().cpu_read(kINTMSK, 4);
    EXPECT_EQ(closed & kBIT_ADC, kBIT_ADC);
    EXPECT_EQ(closed & kBIT_GLOBAL, 0u) << "close leaves the global mask bit as open left it";
    // With the converter's bit left out, the two masks must be identical, so closing may not
    // disturb any other interrupt source.
    EXPECT_EQ(closed & ~kBIT_ADC, mask & ~kBIT_ADC);
}

}  // namespace
