// Touch screen: the mapping of raw readings to pixels, the module's switch and interrupt
// hooks, plate drive, position reads with and without a time-out, and the calibration dialogue.
#include <string>
#include <utility>

#include "board/board.h"
#include "harness/firmware_test.h"
#include "../support/access_recorder.h"
#include "../support/board_registers.h"
#include "screen_model.h"
#include "stylus.h"
#include "ts_probe.h"

namespace {

using board_registers::kI_ISPC;
using board_registers::kINTMSK;

// Drives the touch-screen module with scripted pen contacts on an emulated panel and checks pixel
// results, register writes, the picture shown and virtual time. The fixtures build on each other:
// TsTest has the board and the recorder, TsPanelTest adds the pen, and TsReadTest is calibrated
// and switched on before its test body starts. Since the firmware calls block until the pen acts,
// contacts are queued before the call that waits for them. Mapping tests skip the dialogue and
// write the calibration directly.
constexpr uint32_t kPISR_TS = board_registers::kISR_TABLE + 4 * 31;
// Mask and pending bits lie eight below the handler slot: slot 31 gives bit 23. A set bit in
// INTMSK keeps the source masked, and the global bit must be clear too before anything is
// delivered.
constexpr uint32_t kBIT_TS = 1u << 23;
constexpr uint32_t kBIT_GLOBAL = 1u << 26;

class TsTest : public ev40::FirmwareTest {
protected:
    ev40::testing::AccessRecorder recorder{board.events()};
    TsTest() : FirmwareTest(ev40::BoardOptions{.load_pictures = false}) {}
};

// A calibration, one raw reading per axis and the pixel expected from them.
struct MapCase {
    ev40::ts::Calibration cal;
    uint16_t vx, vy;
    uint16_t x, y;
};

class TsMapTest : public TsTest, public ::testing::WithParamInterface<MapCase> {};

// With kCal, x is (vx - 100) * 320 / 800 and y is (850 - vy) * 240 / 700, fractions dropped and
// the result limited to the screen. So 500 gives 160 and 120, 899 gives 319.6 and thus 319, and
// 900 gives 320, which is limited to 319.
TEST_P(TsMapTest, SampleToCoordinate)
{
    const auto& c = GetParam();
    ev40::ts::set_calibration(board, c.cal);
    const auto [x, y] = ev40::ts::sample2coord(board, c.vx, c.vy);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
}

constexpr ev40::ts::Calibration kCal{100, 900, 150, 850};
// With no span, the reading equal to both limits gives 0, one below it gives 0 and one above gives
// 319. On the flat Y axis the edges are reversed: below gives 239, above gives 0.
constexpr ev40::ts::Calibration kFlatX{500, 500, 150, 850};
constexpr ev40::ts::Calibration kFlatY{100, 900, 400, 400};
constexpr ev40::ts::Calibration kSwapped{900, 100, 850, 150};

// Turns a calibration into the first part of a test name by comparing all four limits. Names must
// be unique within the suite, so the instantiation appends both readings, as in Cal_Vx99_Vy500.
std::string calibration_name(const ev40::ts::Calibration& c)
{
    const std::pair<const char*, ev40::ts::Calibration> known[] = {
        {"Cal", kCal}, {"FlatX", kFlatX}, {"FlatY", kFlatY}, {"Swapped", kSwapped}};
    for (const auto& [name, k] : known)
        if (c.xmin == k.xmin && c.xmax == k.xmax && c.ymin == k.ymin && c.ymax == k.ymax) return name;
    return "Other";
}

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
        MapCase{kSwapped, 900, 850, 319, 0}),
    [](const auto& info) {
        const MapCase& c = info.param;
        return calibration_name(c.cal) + "_Vx" + std::to_string(c.vx) + "_Vy" + std::to_string(c.vy);
    });

TEST_F(TsTest, AllZeroCalibrationMapsWithoutTrapping)
{
    ev40::ts::set_calibration(board, {0, 0, 0, 0});
    // Reading 0 is neither below nor above its limits here, so limiting alone cannot settle the
    // result and the zero span itself has to be handled on both axes.
    EXPECT_EQ(ev40::ts::sample2coord(board, 0, 0), std::make_pair(uint16_t(0), uint16_t(0)));
}

TEST_F(TsTest, OpenInstallsHandlerAndUnmasksCloseRestoresDummy)
{
    // It has to differ from isr_TS_dummy, or the check after ts_close could not tell a restored
    // entry from an untouched one. The address is only stored, not run.
    const uint32_t isr = board.symbol("isr_ADC_dummy");  // any function address will do
    recorder.clear();
    recorder.start();
    board.call("ts_open", isr);
    recorder.stop();
    EXPECT_EQ(board.read32(kPISR_TS), isr);
    const uint32_t mask = board.bus().cpu_read(kINTMSK, 4);
    EXPECT_EQ(mask & (kBIT_TS | kBIT_GLOBAL), 0u);
    bool cleared_pending = false;
    // Each write to I_ISPC overwrites the flag, so the last one decides. The exact comparison
    // rejects a value that would clear other sources' pending bits as well.
    for (const auto& a : recorder.accesses())
        if (a.write && a.address == kI_ISPC) cleared_pending = a.value == kBIT_TS;
    EXPECT_TRUE(cleared_pending) << "I_ISPC is written the pen-down bit itself";

    board.call("ts_close");
    EXPECT_EQ(board.read32(kPISR_TS), board.symbol("isr_TS_dummy"));
    const uint32_t closed = board.bus().cpu_read(kINTMSK, 4);
    EXPECT_EQ(closed & kBIT_TS, kBIT_TS);
    EXPECT_EQ(closed & kBIT_GLOBAL, 0u) << "close leaves the global mask bit alone";
    // The pen-down bit is forced to one on both sides, which takes it out of the comparison and
    // leaves every other mask bit in it.
    EXPECT_EQ(closed | kBIT_TS, mask | kBIT_TS) << "no other source changes";
}

TEST_F(TsTest, StatusIsOffAtLoad)
{
    EXPECT_EQ(board.call("ts_status"), 0u);
}

// ---- With the panel: the calibration dialogue and the position reads. ----

using board_registers::kADCCON;
using board_registers::kCLKCON;
using board_registers::kEXTINT;
using board_registers::kLCDCON1;
using board_registers::kPCONE;
using board_registers::kPCONG;
using board_registers::kPDATE;
using board_registers::kPUPE;
constexpr uint8_t kBlack = ev40::screen::kBlack;
using ev40::screen::Screen;

using ev40::stylus::Tap;

using ev40::stylus::black;
using ev40::stylus::bottom_right;
using ev40::stylus::on_cross;
using ev40::stylus::queue_calibration;
using ev40::stylus::top_left;

// Adds a scripted pen to the board. The pen refers to the board, which as a base-class member is
// built before it and destroyed after it.
class TsPanelTest : public TsTest {
protected:
    TsPanelTest() { board.cpu().set_fast_forward(true); }
    void calibrate()
    {
        // The three touches must be waiting before ts_init is called, because it does not return
        // until the check touch has passed.
        queue_calibration(pen);
        board.call("ts_init");
        // An idle pen means that the whole script was used up. A failing ASSERT leaves only this
        // helper; the calling test goes on.
        ASSERT_TRUE(pen.idle());
    }
    double now_ms() { return board.clock().milliseconds(); }
    ev40::stylus::Stylus pen{board};
};

TEST_F(TsPanelTest, CalibrationStoresTheCornerReadings)
{
    calibrate();
    const auto& t = board.devices().touch().transfer();
    const auto c = ev40::ts::calibration(board);
    // The top-left touch supplies xmin and ymax, the bottom-right one xmax and ymin, because the Y
    // reading grows upwards.
    EXPECT_EQ(c.xmin, t.x_left);
    EXPECT_EQ(c.ymax, t.y_top);
    EXPECT_EQ(c.xmax, t.x_right);
    EXPECT_EQ(c.ymin, t.y_bottom);
    // Two corners and one check touch; more would mean the dialogue had repeated.
    EXPECT_EQ(pen.contacts().size(), 3u);
}

TEST_F(TsPanelTest, InitLeavesPanelAndTouchScreenOffAndTheScreenWhite)
{
    calibrate();
    EXPECT_EQ(board.call("ts_status"), 0u);
    EXPECT_EQ(board.call("adc_status"), 0u);
    EXPECT_EQ(board.call("lcd_status"), 0u);
    EXPECT_EQ(board.bus().cpu_read(kLCDCON1, 4) & 1, 0u);
    // A newly built Screen is all white, so an empty difference means every pixel was cleared.
    Screen white;
    EXPECT_EQ(ev40::screen::diff(white, ev40::screen::read(board)), "");
    // ts_on also brings up the converter, which ts_init had left off.
    board.call("ts_on");
    EXPECT_EQ(board.call("ts_status"), 1u);
    EXPECT_EQ(board.call("adc_status"), 1u);
}

TEST_F(TsPanelTest, InitSetsPortsBeforeCalibrating)
{
    // 0x28 holds the two-bit fields of pins 1 and 2. Adding output mode (01) for pins 4 to 7 gives
    // the 0x5528 expected below.
    board.bus().cpu_write(kPCONE, 0x00000028, 4);  // UART0 pins routed, to be kept
    // The low field is preset to show that it survives: only the field at bits 8 to 10 changes, to
    // 2, giving 0x207.
    board.bus().cpu_write(kEXTINT, 0x00000007, 4);
    recorder.clear();
    recorder.start();
    calibrate();
    recorder.stop();
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const auto& a : recorder.accesses())
        if (a.write) writes.emplace_back(a.address, a.value);
    ASSERT_GE(writes.size(), 5u);
    EXPECT_EQ(writes[0].first, kCLKCON);
    EXPECT_EQ(writes[0].second & 0x1480, 0x1480u);
    EXPECT_EQ(writes[1], std::make_pair(kPCONE, 0x5528u));
    EXPECT_EQ(writes[2].first, kPUPE);
    EXPECT_EQ(writes[2].second & 0xf0, 0xf0u);
    EXPECT_EQ(writes[3].first, kPCONG);
    EXPECT_EQ(writes[3].second & 0x30, 0x30u);
    EXPECT_EQ(writes[4], std::make_pair(kEXTINT, 0x207u));
    // Standby drive before the first conversion of the calibration.
    size_t standby = 0, first_sample = 0;
    // Finds the first standby drive and the first ADCCON write with the start bit. Index 0 doubles
    // as "not found", which works because the first write is to CLKCON; a missing entry then fails
    // one of the two comparisons below.
    for (size_t i = 0; i < writes.size(); i++) {
        if (!standby && writes[i] == std::make_pair(kPDATE, 0xb0u)) standby = i;
        if (!first_sample && writes[i].first == kADCCON && (writes[i].second & 1)) first_sample = i;
    }
    EXPECT_GT(standby, 4u);
    EXPECT_LT(standby, first_sample);
}

// The check touch decides: within PX_ERROR of (160, 120) on both axes, bounds included,
// ends the calibration; anything else starts it again with both corners.
struct CheckCase {
    int x, y;
    bool ends;
};

// Runs one calibration whose check touch lands at the given pixel.
class TsCheckTest : public TsPanelTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(TsCheckTest, CheckTouch)
{
    queue_calibration(pen, GetParam().x, GetParam().y);
    // A failed check makes ts_init wait for a fourth touch that is not queued, so the call would
    // never return without a cycle limit.
    const uint64_t budget = 20ull * board.clock().mclk_hz();  // 20 virtual seconds
    if (GetParam().ends) {
        board.call_budget(budget, "ts_init");
        EXPECT_TRUE(pen.idle());
    } else {
        EXPECT_THROW(board.call_budget(budget, "ts_init"), ev40::CallError);
        // All three touches were consumed, so the limit was reached in the repeated dialogue and
        // not while waiting for an earlier touch.
        EXPECT_TRUE(pen.idle());
        // (3, 3) is the inner corner of the 4 by 4 mark drawn from (0, 0), and (160, 125) is the
        // lower tip of the cross.
        EXPECT_TRUE(black(board, 3, 3)) << "the dialogue starts again at the first corner";
        EXPECT_FALSE(black(board, 160, 125)) << "the screen was cleared after the check";
    }
}

// The tolerance is 5 pixels: 165/125 and 155/115 still pass. Each failing case is 6 pixels off on
// one axis with the other exact, so a single axis must be enough to reject.
INSTANTIATE_TEST_SUITE_P(Positions, TsCheckTest,
                         ::testing::Values(CheckCase{165, 125, true}, CheckCase{155, 115, true},
                                           CheckCase{160, 120, true}, CheckCase{166, 120, false},
                                           CheckCase{160, 114, false}, CheckCase{154, 120, false},
                                           CheckCase{160, 126, false}),
                         [](const auto& info) {
                             return "X" + std::to_string(info.param.x) + "Y" + std::to_string(info.param.y) +
                                    (info.param.ends ? "Passes" : "Repeats");
                         });

TEST_F(TsPanelTest, FailedCheckRepeatsWithBothCorners)
{
    queue_calibration(pen, 166, 120);
    queue_calibration(pen, 165, 125);
    board.call("ts_init");
    EXPECT_TRUE(pen.idle());
    // Three contacts for the rejected round and three for the accepted one; a repeat of the check
    // alone would give four.
    EXPECT_EQ(pen.contacts().size(), 6u);
}

// What the panel shows while each touch is awaited.
TEST_F(TsPanelTest, DialogueScreens)
{
    const auto font = ev40::screen::font(board);
    std::vector<Screen> seen;
    // Wraps a tap's condition so that the screen is copied at the moment the condition first
    // holds, before the tap goes ahead. The old condition is copied out first because the new one
    // calls it. seen is captured by reference and must outlive the queued taps.
    auto snap = [&seen](Tap tap) {
        auto when = tap.when;
        tap.when = [when, &seen](ev40::Board& b) {
            if (!when(b)) return false;
            seen.push_back(ev40::screen::read(b));
            return true;
        };
        return tap;
    };
    pen.queue(snap(top_left()));
    pen.queue(snap(bottom_right()));
    pen.queue(snap(on_cross(160, 120)));
    board.call("ts_init");
    ASSERT_EQ(seen.size(), 3u);

    Screen first;
    first.text(10, 200, kBlack, "Calibrando la pantalla tactil...", font);
    first.text(10, 216, kBlack, "Pulse la esquina superior izquierda:", font);
    first.rect(0, 0, 3, 3, kBlack);
    EXPECT_EQ(ev40::screen::diff(first, seen[0]), "");

    // Each expected screen starts from the one before, since the dialogue repaints parts and does
    // not clear in between. The drawing order matters where later text covers earlier text.
    Screen second = first;
    second.rect(0, 0, 3, 3, ev40::screen::kWhite);
    second.text(304, 216, kBlack, "OK", font);
    // The trailing blanks belong to the prompt: this text has 34 visible characters against 36 in
    // the first, so a shorter string would leave the old ending on screen.
    second.text(10, 216, kBlack, "Pulse la esquina inferior derecha:     ", font);
    second.rect(316, 236, 319, 239, kBlack);
    EXPECT_EQ(ev40::screen::diff(second, seen[1]), "");

    Screen third = second;
    third.rect(316, 236, 319, 239, ev40::screen::kWhite);
    third.text(288, 216, kBlack, "OK", font);
    third.text(10, 216, kBlack, "Pulse sobre la cruz:                  ", font);
    // The cross reaches 5 pixels to each side of (160, 120), the same distance the check touch may
    // be off.
    third.rect(155, 120, 165, 120, kBlack);
    third.rect(160, 115, 160, 125, kBlack);
    EXPECT_EQ(ev40::screen::diff(third, seen[2]), "");
}

class TsReadTest : public TsPanelTest {
protected:
    TsReadTest()
    {
        // Calibration comes first because ts_init ends with the touch screen off; ts_on then
        // enables it for the reads.
        calibrate();
        board.call("ts_on");
        // 0xffff is no valid coordinate, so a result left unwritten can be told from a genuine 0.
        board.write16(ev40::ts::kResultX, 0xffff);
        board.write16(ev40::ts::kResultY, 0xffff);
    }
    std::pair<uint16_t, uint16_t> result() const
    {
        return {board.read16(ev40::ts::kResultX), board.read16(ev40::ts::kResultY)};
    }
};

TEST_F(TsReadTest, PressedFollowsThePenDownLine)
{
    EXPECT_EQ(board.call("ts_pressed"), 0u);
    // The panel is pressed directly and not through the script, since ts_pressed samples the line
    // at once and does not wait.
    board.devices().touch().press(100, 100);
    EXPECT_EQ(board.call("ts_pressed"), 1u);
    board.devices().touch().release();
    EXPECT_EQ(board.call("ts_pressed"), 0u);
}

TEST_F(TsReadTest, GetposTakesThePositionAtPenDownAndReturnsAfterTheLift)
{
    const double t0 = now_ms();
    pen.press_at(20, 200, 60);
    pen.move_at(120, 20, 200);  // moved after the measurement: ignored
    pen.release_at(300);
    board.call("ts_getpos", ev40::ts::kResultX, ev40::ts::kResultY);
    EXPECT_EQ(result(), std::make_pair(uint16_t(200), uint16_t(60)));
    // The lift comes at 300 ms and a fixed wait of about 100 ms follows it, so the call must end
    // near 400 ms.
    EXPECT_GE(now_ms() - t0, 399.0);
    EXPECT_LT(now_ms() - t0, 405.0);
}

TEST_F(TsReadTest, ScanDrivesXThenYThenStandby)
{
    pen.tap_at(10, 50, 50, 200);
    recorder.clear();
    recorder.start();
    board.call("ts_getpos", ev40::ts::kResultX, ev40::ts::kResultY);
    recorder.stop();
    std::vector<uint32_t> sequence;  // PDATE values and ADCCON input selections, in order
    for (const auto& a : recorder.accesses()) {
        if (!a.write) continue;
        if (a.address == kPDATE) sequence.push_back(a.value);
        // Conversion starts (bit 0 set) are dropped, so repeated samples do not lengthen the list.
        // The 0x1000 tag keeps channel selections apart from port values.
        if (a.address == kADCCON && !(a.value & 1)) sequence.push_back(0x1000 | a.value);
    }
    // The plates are driven before the matching input is selected: 0x60 then input 1 for X, 0x90
    // then input 0 for Y, and 0xb0 to end in standby.
    EXPECT_EQ(sequence, (std::vector<uint32_t>{0x60, 0x1000 | (1 << 2), 0x90, 0x1000 | (0 << 2), 0xb0}));
}

TEST_F(TsReadTest, GetpostimeMeasuresThePress)
{
    pen.tap_at(10, 300, 200, 500);
    board.write16(ev40::ts::kResultMs, 0);
    board.call("ts_getpostime", ev40::ts::kResultX, ev40::ts::kResultY, ev40::ts::kResultMs);
    EXPECT_EQ(result(), std::make_pair(uint16_t(300), uint16_t(200)));
    const int ms = board.read16(ev40::ts::kResultMs);
    // The pen is down for 500 ms. The range excludes both the 10 ms before the press and the wait
    // after the lift.
    EXPECT_GE(ms, 497);
    EXPECT_LE(ms, 501);
}

// Times are in milliseconds from the start of the call. result is 1 for a completed touch and 0xfe
// for an expired time-out, which can still come with a valid position.
struct TimeoutCase {
    const char* name;
    double press_ms, release_ms;  // < 0: no touch
    uint16_t timeout_ms;
    uint32_t result;
    bool position;       // x, y hold the touch's position (else 0, 0)
    double returns_ms;   // when the call returns, from its start
};

class TsTimeoutTest : public TsReadTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(TsTimeoutTest, OneTimeOutOverTheWholeCall)
{
    const auto& c = GetParam();
    if (c.press_ms >= 0) {
        pen.press_at(c.press_ms, 250, 40);
        pen.release_at(c.release_ms);
    }
    const double t0 = now_ms();
    const uint32_t r = board.call("ts_timeout_getpos", ev40::ts::kResultX, ev40::ts::kResultY, c.timeout_ms);
    const double took = now_ms() - t0;
    EXPECT_EQ(r, c.result);
    // Without a touch the function must write 0, 0 itself, since the fixture filled both results
    // with 0xffff.
    EXPECT_EQ(result(), c.position ? std::make_pair(uint16_t(250), uint16_t(40)) : std::make_pair(uint16_t(0), uint16_t(0)));
    EXPECT_GE(took, c.returns_ms - 1.0);
    EXPECT_LT(took, c.returns_ms + 3.0);
}

// A lift at 250 ms returns at 350 after the 100 ms final wait. A lift at 450 still succeeds under
// a 500 ms limit although the call ends at 550. A press at 480 is measured to the end, so the call
// returns at 532 with a position but reports 0xfe.
INSTANTIATE_TEST_SUITE_P(
    Cases, TsTimeoutTest,
    ::testing::Values(TimeoutCase{"NoTouch", -1, -1, 500, 0xfe, false, 500},
                      TimeoutCase{"LiftedInTime", 100, 250, 1000, 1, true, 350},
                      TimeoutCase{"FinalWaitIsNotCounted", 100, 450, 500, 1, true, 550},
                      TimeoutCase{"HeldAtExpiry", 100, 2000, 500, 0xfe, true, 500},
                      TimeoutCase{"DebounceAndScanCount", 480, 600, 500, 0xfe, true, 532},
                      TimeoutCase{"FullDisplayTime", -1, -1, 3000, 0xfe, false, 3000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
