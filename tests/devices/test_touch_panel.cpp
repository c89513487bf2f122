/*
 * Places a pen on a simulated touch panel and checks what the two analogue inputs and the pen line
 * show for it. The panel asks a callback how its plates are driven, and the fixture answers from
 * one shared byte. A test changes that byte and then calls plates_changed(), which lets the pen
 * line follow. scan() runs the whole measuring sequence and leaves the plates in standby, so scans
 * can follow one another.
 */
#include "devices/touch_panel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace ev40 {
namespace {

// The upper four bits select the drive: 0110 measures X, 1001 measures Y and 1011 waits for the
// pen. The lower bits have no effect.
constexpr uint8_t kX = 0x60, kY = 0x90, kStandby = 0xb0;

class TouchPanelTest : public ::testing::Test {
protected:
    uint8_t drive = kStandby;
    TouchPanel panel;

    // The callback reads the byte each time it is asked, so a test only has to assign it.
    void SetUp() override { panel.set_plate_drive([this] { return drive; }); }

    // The driver's scan: X plate then Y plate.
    std::pair<uint16_t, uint16_t> scan()
    {
        drive = kX;
        panel.plates_changed();
        const uint16_t x = panel.ain1();
        drive = kY;
        panel.plates_changed();
        const uint16_t y = panel.ain0();
        // Back to standby, because the pen line can signal a touch only in that arrangement.
        drive = kStandby;
        panel.plates_changed();
        return {x, y};
    }
};

struct CornerCase {
    int x, y;
    uint16_t ain1, ain0;
};

TEST_F(TouchPanelTest, ReadingsAtTheCornersAndTheCentre)
{
    // Default ends: X 120 (left) to 900 (right), Y 110 (bottom) to 890 (top).
    const CornerCase cases[] = {
        {0, 0, 120, 890},     {319, 0, 900, 890}, {0, 239, 120, 110}, {319, 239, 900, 110},
        {160, 120, 511, 498},  // 120 + 780 x 160 / 319 = 511.2; 110 + 780 x 119 / 239 = 498.4
    };
    // Row 0 is the top of the panel but Y readings grow from the bottom, so row 120 counts as 239
    // - 120 = 119 steps.
    for (const CornerCase& c : cases) {
        panel.press(c.x, c.y);
        const auto [x, y] = scan();
        EXPECT_EQ(x, c.ain1) << c.x << "," << c.y;
        EXPECT_EQ(y, c.ain0) << c.x << "," << c.y;
        panel.release();
    }
}

TEST_F(TouchPanelTest, ConfiguredEndsAreTheCornerReadings)
{
    // Here the left reading is above the right one, so the X span is negative; the mapping must
    // work in either direction. Members not named keep their defaults.
    panel.set_transfer({.x_left = 900, .x_right = 60, .y_bottom = 1000, .y_top = 20});
    panel.press(0, 239);
    EXPECT_EQ(scan(), std::make_pair(uint16_t(900), uint16_t(1000)));
    panel.move(319, 0);
    EXPECT_EQ(scan(), std::make_pair(uint16_t(60), uint16_t(20)));
}

TEST_F(TouchPanelTest, CornerCalibrationRecoversTheCentreWithinFivePixels)
{
    // The driver calibrates from touches on its 4 x 4 corner marks, then maps linearly.
    panel.press(1, 1);
    // A touch near the top left gives the smallest X but the largest Y, hence the names.
    const auto [xmin, ymax] = scan();
    panel.move(318, 238);
    const auto [xmax, ymin] = scan();
    panel.move(160, 120);
    const auto [vx, vy] = scan();
    // With the default ends the X readings are 122, 898 and 511: (511 - 122) x 320 / 776 = 160.
    // For Y they are 887, 113 and 498: (887 - 498) x 240 / 774 = 120. The arithmetic is in int, so
    // a difference cannot wrap.
    const int x = (vx - xmin) * 320 / (xmax - xmin), y = (ymax - vy) * 240 / (ymax - ymin);
    EXPECT_LE(std::abs(x - 160), 5);
    EXPECT_LE(std::abs(y - 120), 5);
}

struct ArrangementCase {
    const char* name;
    uint8_t drive;
    bool pressed;
    bool ain1_reads_x, ain0_reads_y, pen_line;
};

class TouchArrangementTest : public TouchPanelTest, public ::testing::WithParamInterface<ArrangementCase> {};

TEST_P(TouchArrangementTest, PlatesDecideWhatTheInputsAndThePenLineSee)
{
    const ArrangementCase& c = GetParam();
    // A value no position can produce with the default ends, so an input without contact is told
    // apart from a real reading.
    panel.set_transfer({.no_contact = 7});
    if (c.pressed) panel.press(100, 50);
    drive = c.drive;
    panel.plates_changed();
    // Readings are rounded to the nearest step; cutting off the fraction would give 364.
    EXPECT_EQ(panel.ain1(), c.ain1_reads_x ? 365 : 7);  // 120 + 780 x 100 / 319 = 364.5
    EXPECT_EQ(panel.ain0(), c.ain0_reads_y ? 727 : 7);  // 110 + 780 x 189 / 239 = 726.8
    EXPECT_EQ(panel.pen_line(), c.pen_line);
}

// The pen line is low in one situation only: standby with the pen down. An input reads a position
// only while its own plate is driven and the pen touches.
INSTANTIATE_TEST_SUITE_P(
    Drives, TouchArrangementTest,
    ::testing::Values(ArrangementCase{"XMeasurement", kX, true, true, false, true},
                      ArrangementCase{"YMeasurement", kY, true, false, true, true},
                      ArrangementCase{"StandbyPressed", kStandby, true, false, false, false},
                      ArrangementCase{"StandbyReleased", kStandby, false, false, false, true},
                      ArrangementCase{"XWithNoPen", kX, false, false, false, true},
                      ArrangementCase{"NothingDriven", 0x00, true, false, false, true},
                      ArrangementCase{"LowBitsIgnored", kStandby | 0x06, true, false, false, false}),
    [](const ::testing::TestParamInfo<ArrangementCase>& info) { return info.param.name; });

TEST_F(TouchPanelTest, PenLineListenerFollowsPressReleaseAndPlates)
{
    std::vector<bool> levels;
    // The listener is called at once with the present level, which is the first true in the list.
    panel.set_pen_line_listener([&](bool level) { levels.push_back(level); });
    panel.press(10, 10);
    panel.move(20, 20);  // no change of level
    scan();              // high while the plates measure, low again in standby
    panel.release();
    EXPECT_EQ(levels, (std::vector<bool>{true, false, true, false, true}));
}

TEST_F(TouchPanelTest, NoiseIsBoundedAndRepeatableFromItsSeed)
{
    const PanelTransfer noisy{.noise = 4, .seed = 42};
    // Same settings and seed as the fixture's panel. The two agree only while both take the same
    // readings in the same order.
    TouchPanel other(noisy);
    uint8_t other_drive = kX;
    other.set_plate_drive([&] { return other_drive; });
    panel.set_transfer(noisy);
    panel.press(160, 120);
    other.press(160, 120);
    // No plates_changed() is needed for a reading, since the inputs ask for the drive themselves.
    drive = kX;
    bool varied = false;
    for (int i = 0; i < 100; ++i) {
        const uint16_t a = panel.ain1();
        EXPECT_EQ(a, other.ain1());
        EXPECT_LE(std::abs(int(a) - 511), 4);
        // Without this the test would also pass on a panel that adds no noise at all.
        varied |= a != 511;
    }
    EXPECT_TRUE(varied);
}

TEST_F(TouchPanelTest, PositionsBeyondThePanelAreClamped)
{
    // Both coordinates are out of range on purpose: -5 becomes 0 and 400 becomes the last row,
    // 239. The touch still counts as pressed.
    panel.press(-5, 400);
    EXPECT_TRUE(panel.pressed());
    EXPECT_EQ(panel.position().x, 0);
    EXPECT_EQ(panel.position().y, 239);
    panel.release();
    EXPECT_FALSE(panel.pressed());
}

}  // namespace
}  // namespace ev40
