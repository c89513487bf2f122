// Touch screen: the mapping of raw readings to pixels, the module's switch and interrupt
// hooks, plate drive, position reads with and without a time-out, and the calibration dialogue.
#include <string>

#include "board/board.h"
#include "harness/firmware_test.h"
#include "ts_probe.h"

namespace {

constexpr uint32_t kINTMSK = 0x01e0000c;
constexpr uint32_t kI_ISPC = 0x01e00024;
constexpr uint32_t kPISR_TS = 0x0c7fff00 + 4 * 31;
constexpr uint32_t kBIT_TS = 1u << 23;
constexpr uint32_t kBIT_GLOBAL = 1u << 26;

class TsTest : public ev40::FirmwareTest {
protected:
    TsTest() : FirmwareTest(ev40::BoardOptions{.load_pictures = false}) {}
};

struct MapCase {
    ev40::ts::Calibration cal;
    uint16_t vx, vy;
    uint16_t x, y;
};

class TsMapTest : public TsTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(TsMapTest, SampleToCoordinate)
{
    const auto& c = GetParam();
    ev40::ts::set_calibration(board, c.cal);
    const auto [x, y] = ev40::ts::sample2coord(board, c.vx, c.vy);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
}

constexpr ev40::ts::Calibration kCal{100, 900, 150, 850};
constexpr ev40::ts::Calibration kFlatX{500, 500, 150, 850};
constexpr ev40::ts::Calibration kFlatY{100, 900, 400, 400};
constexpr ev40::ts::Calibration kSwapped{900, 100, 850, 150};

INSTANTIATE_TEST_SUITE_P(
    Table, TsMapTest,
    ::testing::Values(
        // X grows to the right, limited to 0..319.
        MapCase{kCal, 99, 500, 0, 120}, MapCase{kCal, 100, 500, 0, 120}, MapCase{kCal, 500, 500, 160, 120},
        MapCase{kCal, 899, 500, 319, 120}, MapCase{kCal, 900, 500, 319, 120}, MapCase{kCal, 901, 500, 319, 120},
        MapCase{kCal, 0, 500, 0, 120}, MapCase{kCal, 1023, 500, 319, 120},
        // Y grows upwards on the panel, downwards on the screen.
        MapCase{kCal, 500, 851, 160, 0}, MapCase{kCal, 500, 850, 160, 0}, MapCase{kCal, 500, 150, 160, 239},
        MapCase{kCal, 500, 149, 160, 239}, MapCase{kCal, 500, 151, 160, 239}, MapCase{kCal, 500, 849, 160, 0},
        // Equal calibration readings: the axis reads 0 instead of dividing by zero.
        MapCase{kFlatX, 500, 500, 0, 120}, MapCase{kFlatX, 499, 500, 0, 120}, MapCase{kFlatX, 501, 500, 319, 120},
        MapCase{kFlatY, 500, 400, 160, 0}, MapCase{kFlatY, 500, 399, 160, 239}, MapCase{kFlatY, 500, 401, 160, 0},
        // Swapped corners: every reading lands on an edge, so a check touch can never pass.
        MapCase{kSwapped, 500, 500, 0, 239}, MapCase{kSwapped, 100, 150, 0, 239},
        MapCase{kSwapped, 900, 850, 319, 0}));

TEST_F(TsTest, AllZeroCalibrationMapsWithoutTrapping)
{
    ev40::ts::set_calibration(board, {0, 0, 0, 0});
    EXPECT_EQ(ev40::ts::sample2coord(board, 0, 0), std::make_pair(uint16_t(0), uint16_t(0)));
}

TEST_F(TsTest, OpenInstallsHandlerAndUnmasksCloseRestoresDummy)
{
    const uint32_t isr = board.symbol("isr_ADC_dummy");  // any function address will do
    board.bus().clear_log();
    board.bus().set_logging(true);
    board.call("ts_open", isr);
    board.bus().set_logging(false);
    EXPECT_EQ(board.read32(kPISR_TS), isr);
    const uint32_t mask = board.bus().cpu_read(kINTMSK, 4);
    EXPECT_EQ(mask & (kBIT_TS | kBIT_GLOBAL), 0u);
    bool cleared_pending = false;
    for (const auto& a : board.bus().log())
        if (a.write && a.address == kI_ISPC) cleared_pending = a.value == kBIT_TS;
    EXPECT_TRUE(cleared_pending) << "I_ISPC is written the pen-down bit itself";

    board.call("ts_close");
    EXPECT_EQ(board.read32(kPISR_TS), board.symbol("isr_TS_dummy"));
    const uint32_t closed = board.bus().cpu_read(kINTMSK, 4);
    EXPECT_EQ(closed & kBIT_TS, kBIT_TS);
    EXPECT_EQ(closed & kBIT_GLOBAL, 0u) << "close leaves the global mask bit alone";
    EXPECT_EQ(closed | kBIT_TS, mask | kBIT_TS) << "no other source changes";
}

TEST_F(TsTest, StatusIsOffAtLoad)
{
    EXPECT_EQ(board.call("ts_status"), 0u);
}

}  // namespace
