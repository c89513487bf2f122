/*
 * Programs an LCD controller through its registers and checks the pixels it draws, when it draws
 * them and what it reports. The fixture's init() writes the mode, addresses and timing, then sets
 * ENVID, and the first refresh happens right there. Later refreshes follow as the tests advance
 * the board's clock. Tests place bytes straight into RAM and read the result either from
 * lcd.frame() or from the events a FrameListener receives. Memory must therefore be filled before
 * init() for the first frame to show it.
 */
#include "devices/lcd_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "../support/frame_listener.h"
#include "device_board.h"

namespace ev40 {
namespace {

constexpr uint32_t LCDCON1 = 0x00, LCDCON2 = 0x04, LCDSADDR1 = 0x08, LCDSADDR2 = 0x0c, LCDSADDR3 = 0x10;
constexpr uint32_t kBuffer = 0x0c10a000;  // a frame buffer in SDRAM
// 320 x 240 pixels at two to a byte: 160 bytes a line, 240 lines.
constexpr uint32_t kSize = 38400;
constexpr uint64_t kFirmwareFrameCycles = 1'077'120;  // (80 x 2 x 28 + 4 + 4) x 240

class LcdTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    LcdController lcd{board.context()};

    uint8_t* ram(uint32_t address) { return board.bus.ram() + (address - MemoryRegion::kRamBase); }

    // The firmware's set-up, then ENVID.
    void init(bool bswp = true, uint32_t end = kBuffer + kSize)
    {
        lcd.write(LCDCON2, 0x13cef, 4);
        // Frame addresses are stored in half-words, hence the shift by one here and for the end
        // address below.
        lcd.write(LCDSADDR1, 0x10000000 | kBuffer >> 1, 4);
        lcd.write(LCDSADDR2, (bswp ? 0x20000000 : 0) | ((end >> 1) & 0x1fffff), 4);
        lcd.write(LCDSADDR3, 0x50, 4);
        lcd.write(LCDCON1, 0x1c020, 4);
        lcd.write(LCDCON1, lcd.read(LCDCON1, 4) | 1, 4);
    }

    void pattern()
    {
        // Neighbouring bytes differ by 37, or 38 across a line start, so the four bytes of a word
        // are distinct (0, 37, 74, 111 in the first) and a wrong byte order cannot pass.
        for (uint32_t i = 0; i < kSize; ++i) *ram(kBuffer + i) = uint8_t(i * 37 + i / 160);
    }
};

struct OrderCase {
    const char* name;
    bool bswp;
    uint32_t byte_for_pair[4];  // which byte of a word the panel shows at pixel pairs 0..3
    bool invvd = false;         // LCDCON1 INVVD: every grey level inverted
};

class LcdOrderTest : public LcdTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(LcdOrderTest, EveryPixelComesFromItsByteHighNibbleFirst)
{
    const OrderCase& c = GetParam();
    pattern();
    init(c.bswp);
    if (c.invvd) lcd.write(LCDCON1, lcd.read(LCDCON1, 4) | 2, 4);
    const LcdFrame& f = lcd.frame();
    ASSERT_TRUE(f.lit);
    const int invert = c.invvd ? 0xf : 0;
    for (int y = 0; y < LcdFrame::kHeight; ++y)
        for (int x = 0; x < LcdFrame::kWidth; ++x) {
            const uint32_t pair = uint32_t(x / 2);
            // Finds the word holding the pixel pair, then the byte within it. Pixel x = 10 is pair
            // 5, in the word at byte 4 and at index 1 there: byte 5 with the swap on, byte 6 with
            // it off.
            const uint8_t byte = *ram(kBuffer + uint32_t(y) * 160 + (pair & ~3u) + c.byte_for_pair[pair & 3]);
            ASSERT_EQ(f.at(x, y), (x % 2 ? byte & 0xf : byte >> 4) ^ invert) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(ByteSwap, LcdOrderTest,
                         ::testing::Values(OrderCase{"SwapOnAscending", true, {0, 1, 2, 3}},
                                           OrderCase{"SwapOffWordsBigEndian", false, {3, 2, 1, 0}},
                                           OrderCase{"SwapOnInverted", true, {0, 1, 2, 3}, true},
                                           OrderCase{"SwapOffInverted", false, {3, 2, 1, 0}, true}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST_F(LcdTest, EnvidOffGivesADarkPanel)
{
    pattern();
    EXPECT_FALSE(lcd.frame().lit);
    init();
    EXPECT_TRUE(lcd.frame().lit);
    lcd.write(LCDCON1, lcd.read(LCDCON1, 4) & ~1u, 4);
    const LcdFrame& f = lcd.frame();
    EXPECT_FALSE(f.lit);
    for (uint8_t p : f.pixels) ASSERT_EQ(p, LcdFrame::kDark);
}

TEST_F(LcdTest, ListenerGetsOneFramePerRefreshAtItsTime)
{
    std::vector<uint64_t> times;
    testing::FrameListener frames(board.bus.events(), lcd, [&](const BoardEvent& e) { times.push_back(e.cycle); });
    // Moves the clock off zero before ENVID is set, so the times checked must count from the
    // enabling write.
    board.advance(1000);
    init();
    const uint64_t on = board.clock.cycles();
    board.advance(3 * kFirmwareFrameCycles);
    ASSERT_EQ(times.size(), 4u);
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], on + i * kFirmwareFrameCycles);
}

TEST_F(LcdTest, ChangeShowsAtTheNextRefresh)
{
    std::optional<LcdFrame> last;
    testing::FrameListener frames(board.bus.events(), lcd, [&](const BoardEvent& e) {
        last.emplace();
        std::copy_n(e.frame.pixels, last->pixels.size(), last->pixels.begin());
        last->number = e.frame.number;
    });
    init();
    board.advance(kFirmwareFrameCycles / 2);
    *ram(kBuffer) = 0xf0;
    EXPECT_EQ(lcd.frame().at(0, 0), 0);  // still the refresh before the change
    // Completes exactly one frame time since init(), which brings the second refresh. Frames are
    // numbered from 0, so it carries number 1.
    board.advance(kFirmwareFrameCycles / 2);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->at(0, 0), 15);
    EXPECT_EQ(last->at(1, 0), 0);
    EXPECT_EQ(last->number, 1u);
}

TEST_F(LcdTest, ListenerSeesTheDarkPanelWhenEnvidClears)
{
    bool lit = true, refresh = false;
    testing::FrameListener frames(board.bus.events(), lcd, [&](const BoardEvent& e) {
        lit = e.frame.lit;
        refresh = e.frame.refresh;
    });
    init();
    EXPECT_TRUE(lit);
    EXPECT_TRUE(refresh);
    lcd.write(LCDCON1, 0x1c020, 4);
    EXPECT_FALSE(lit);
    EXPECT_FALSE(refresh) << "dark at once, between refreshes: no refresh for the trace";
}

struct TimingCase {
    const char* name;
    uint32_t lcdcon1, lcdcon2;
    uint64_t frame_cycles;
};

class LcdTimingTest : public LcdTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(LcdTimingTest, FrameLastsItsLinesOfVclksAndPulses)
{
    lcd.write(LCDCON1, GetParam().lcdcon1, 4);
    lcd.write(LCDCON2, GetParam().lcdcon2, 4);
    EXPECT_EQ(lcd.frame_cycles(), GetParam().frame_cycles);
}

// The register fields hold one less than the count. 39 << 10 | 99 means 40 units across and 100
// lines, so the frame lasts (40 x 2 x 28 + 8) x 100 = 224,800 cycles.
INSTANTIATE_TEST_SUITE_P(
    Settings, LcdTimingTest,
    ::testing::Values(TimingCase{"Firmware", 0x1c020, 0x13cef, kFirmwareFrameCycles},
                      TimingCase{"Clkval10", 0x0a020, 0x13cef, (80 * 2 * 10 + 8) * 240},
                      TimingCase{"LongPulsesAndBlank", 0x1cf20, 0x13cef | 3u << 21, (80 * 2 * 28 + 16 + 16 + 24) * 240},
                      TimingCase{"SmallerPanel", 0x1c020, 39u << 10 | 99u, (40 * 2 * 28 + 8) * 100}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return info.param.name; });

TEST_F(LcdTest, RegistersReadBackAsWrittenButTheLineCounter)
{
    init();
    board.advance(4488 * 10 + 1);
    EXPECT_EQ(lcd.read(LCDCON1, 4), 0x1c021u);
    // Sets the top ten bits too, and the read that follows shows that they did not stick.
    lcd.write(LCDCON1, 0xffc00000u | 0x1c021u, 4);
    EXPECT_EQ(lcd.read(LCDCON1, 4), 0x1c021u);
    EXPECT_EQ(lcd.read(LCDSADDR3, 4), 0x50u);
    EXPECT_EQ(lcd.read(LCDSADDR3, 1), 0x50u);
    // UINT64_MAX means that the passing of time alone will not change what this register reads.
    EXPECT_EQ(lcd.stable_until(LCDCON1, board.clock.cycles()), UINT64_MAX);
}

TEST_F(LcdTest, BytesPastTheFrameEndShowWhiteAndTheEndIsReported)
{
    for (uint32_t i = 0; i < kSize; ++i) *ram(kBuffer + i) = 0xff;
    init(true, kBuffer + kSize - 160);  // one line short
    const LcdFrame& f = lcd.frame();
    EXPECT_EQ(f.at(319, 238), 15);
    EXPECT_EQ(f.at(0, 239), 0);
    EXPECT_TRUE(board.reported("LCDBASEL"));
}

TEST_F(LcdTest, UnsupportedModeIsReportedAndShowsDark)
{
    pattern();
    init();
    lcd.write(LCDSADDR1, 0x08000000 | kBuffer >> 1, 4);  // MODESEL 4 grey levels
    EXPECT_FALSE(lcd.frame().lit);
    EXPECT_TRUE(board.reported("MODESEL"));
}

TEST_F(LcdTest, BusMastersCatchUpBeforeEachFetch)
{
    int catch_ups = 0;
    // Has to be set before init(), whose ENVID write already fetches a frame. Byte 5 holds pixels
    // 10 and 11, so 0x3c appears as 3 and 0xc only if the callback ran before the fetch.
    lcd.set_before_fetch([&] {
        ++catch_ups;
        *ram(kBuffer + 5) = 0x3c;
    });
    init();
    EXPECT_EQ(lcd.frame().at(10, 0), 3);
    EXPECT_EQ(lcd.frame().at(11, 0), 0xc);
    EXPECT_GE(catch_ups, 1);
}

}  // namespace
}  // namespace ev40
