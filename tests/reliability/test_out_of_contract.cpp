// Calls of the firmware outside their contract: coordinates off the screen, shift amounts
// beyond range, empty and reversed ranges, pictures that pass the edges, a line longer than
// its buffer, a zero time-out and a calibration with nothing to divide by. None of them may
// write outside lcd_buffer, the caller's buffer or the module's own static buffers, by the
// core or by the DMA channel, and each must return.
#include <gtest/gtest.h>

#include "harness/firmware_test.h"
#include "reliability_support.h"
#include "../support/uart_far_end.h"

namespace {

using namespace rel;

constexpr uint32_t kText = kScratch;             // a string planted by the test
constexpr uint32_t kPhoto = kScratch + 0x10000;  // a photo the test hands the program
constexpr uint32_t kOut = kScratch + 0x20000;    // the caller's buffer
constexpr uint32_t kOutSize = 256;
constexpr uint64_t kBudget = 1ull << 30;  // far beyond any of these calls

enum : uint32_t { LEFT = 0, RIGHT = 1, UP = 2, DOWN = 3 };
enum : uint32_t { NO_EFECTO = 0, REVELADO = 1, COBERTURA = 2 };

class OutOfContract : public ev40::FirmwareTest {
protected:
    void SetUp() override
    {
        board.call("sys_init");
        std::string text(64, 'W');
        text.push_back('\0');
        board.write_bytes(kText, std::vector<uint8_t>(text.begin(), text.end()));
        std::vector<uint8_t> photo(38400);
        for (size_t i = 0; i < photo.size(); ++i) photo[i] = uint8_t(i * 7);
        board.write_bytes(kPhoto, photo);
        lcd_ = {board.symbol("lcd_buffer"), 38400};
    }
    // The object behind a symbol of the image, as a span the program may write.
    Span object(const std::string& name) const
    {
        const auto s = board.image().symbol(name);
        EXPECT_TRUE(s) << name;
        return s ? Span{uint32_t(s->value), uint32_t(s->size)} : Span{0, 0};
    }
    Span lcd_{};
    const Span out_{kOut, kOutSize};
};

struct Case {
    const char* name;
    const char* function;
    std::vector<uint32_t> args;
    const char* state = nullptr;  // a static buffer of the module that the call fills
};

class Calls : public OutOfContract, public ::testing::WithParamInterface<Case> {};

TEST_P(Calls, WriteNothingOutsideWhatTheyOwn)
{
    const Case& c = GetParam();
    std::vector<Span> allowed{lcd_, out_};
    if (c.state) allowed.push_back(object(c.state));
    StrictWrites strict(board, allowed);
    try {
        board.call_address(board.symbol(c.function), c.args, kBudget, c.function);
    } catch (const ev40::CallError& e) {
        FAIL() << e.what();
    }
    EXPECT_EQ(strict.changes_outside(), "");
}

const Case kDrawing[] = {
    {"PixelRightOfTheScreen", "lcd_putpixel", {320, 0, 15}},
    {"PixelBelowTheScreen", "lcd_putpixel", {0, 240, 15}},
    {"PixelFarOff", "lcd_putpixel", {0xffff, 0xffff, 15}},
    {"PixelLastOnTheScreen", "lcd_putpixel", {319, 239, 15}},
    {"HlinePastRightAndBottom", "lcd_draw_hline", {300, 400, 230, 15, 20}},
    {"HlineWholeCoordinateRange", "lcd_draw_hline", {0, 0xffff, 0, 15, 1}},
    {"HlineWhollyBelow", "lcd_draw_hline", {0, 319, 240, 15, 30}},
    {"HlineRowsWrapping", "lcd_draw_hline", {0, 319, 0xfffa, 15, 10}},
    {"VlinePastRightAndBottom", "lcd_draw_vline", {200, 300, 315, 15, 10}},
    {"VlineWhollyRight", "lcd_draw_vline", {0, 239, 400, 15, 3}},
    {"VlineColumnsWrapping", "lcd_draw_vline", {0, 239, 0xfffe, 15, 4}},
    {"BoxPastRightAndBottom", "lcd_draw_box", {300, 200, 400, 300, 15, 5}},
    {"BoxWiderThanItsHalfSize", "lcd_draw_box", {0, 0, 10, 10, 15, 20}},
    {"BoxWhollyOff", "lcd_draw_box", {400, 300, 500, 400, 15, 1}},
    {"CharAtTheLastPixel", "lcd_putchar", {319, 239, 15, 'A'}},
    {"CharWhollyOff", "lcd_putchar", {320, 240, 15, 'A'}},
    {"CharX2PastTheCorner", "lcd_putchar_x2", {310, 230, 15, 'M'}},
    {"TextPastRightAndBottom", "lcd_puts", {300, 230, 15, kText}},
    {"TextX2PastRight", "lcd_puts_x2", {0, 220, 15, kText}},
    {"TextWhollyBelow", "lcd_puts", {0, 240, 15, kText}},
    {"IntPastRight", "lcd_putint", {316, 0, 15, 0x80000000}, "_ZZ10lcd_putintE3buf"},
    {"IntX2PastTheCorner", "lcd_putint_x2", {300, 230, 15, 0x80000000}, "_ZZ13lcd_putint_x2E3buf"},
    {"HexPastBottom", "lcd_puthex", {0, 235, 15, 0xffffffff}, "_ZZ10lcd_puthexE3buf"},
    {"HexX2WhollyOff", "lcd_puthex_x2", {1000, 1000, 15, 0xffffffff}, "_ZZ13lcd_puthex_x2E3buf"},
};
INSTANTIATE_TEST_SUITE_P(Drawing, Calls, ::testing::ValuesIn(kDrawing),
                         [](const auto& info) { return std::string(info.param.name); });

const Case kShifts[] = {
    {"RevealLeftZero", "lcd_shift", {LEFT, REVELADO, 0}},
    {"CoverLeftZero", "lcd_shift", {LEFT, COBERTURA, 0}},
    {"RevealRight160", "lcd_shift", {RIGHT, REVELADO, 160}},
    {"CoverRight255", "lcd_shift", {RIGHT, COBERTURA, 255}},
    {"CoverLeft200", "lcd_shift", {LEFT, COBERTURA, 200}},
    {"RevealUp240", "lcd_shift", {UP, REVELADO, 240}},
    {"CoverUpZero", "lcd_shift", {UP, COBERTURA, 0}},
    {"CoverDown255", "lcd_shift", {DOWN, COBERTURA, 255}},
    {"RevealDown250", "lcd_shift", {DOWN, REVELADO, 250}},
    {"SenseBeyondDown", "lcd_shift", {200, COBERTURA, 255}},
    {"CombLeftZero", "lcd_shift_peine", {LEFT, 0, 0, 30}},
    {"CombRight200", "lcd_shift_peine", {RIGHT, 200, 0, 30}},
    {"CombUp255", "lcd_shift_peine", {UP, 255, 0, 20}},
    {"CombDown250", "lcd_shift_peine", {DOWN, 250, 0, 20}},
    {"CombUpIniAfterFin", "lcd_shift_peine", {UP, 10, 40, 20}},
    {"CombDownIniEqualsFin", "lcd_shift_peine", {DOWN, 10, 20, 20}},
    {"CombLeftRowsPastTheBottom", "lcd_shift_peine", {LEFT, 10, 230, 255}},
    {"CombRightIniAfterFin", "lcd_shift_peine", {RIGHT, 10, 250, 240}},
    {"CombUpColumnsPastTheRight", "lcd_shift_peine", {UP, 10, 150, 200}},
    {"CombDownIniEqualsFinZeroRows", "lcd_shift_peine", {DOWN, 0, 0, 0}},
};
INSTANTIATE_TEST_SUITE_P(Shifts, Calls, ::testing::ValuesIn(kShifts),
                         [](const auto& info) { return std::string(info.param.name); });

const Case kBlits[] = {
    {"RowEmptyRange", "lcd_putRow", {10, kPhoto, 10, 40, 40}},
    {"RowReversedRange", "lcd_putRow", {10, kPhoto, 10, 50, 40}},
    {"RowPastTheRightEdge", "lcd_putRow", {239, kPhoto, 0, 0, 300}},
    {"RowBelowTheScreen", "lcd_putRow", {240, kPhoto, 0, 0, 160}},
    {"ColumnEmptyRange", "lcd_putColumn", {10, kPhoto, 10, 100, 100}},
    {"ColumnPastTheBottom", "lcd_putColumn", {159, kPhoto, 0, 200, 400}},
    {"ColumnRightOfTheScreen", "lcd_putColumn", {160, kPhoto, 0, 0, 240}},
    {"BmpPastTheBottom", "lcd_putBmp", {kArbol, 0, 200, 320, 240}},
    {"BmpPastTheRight", "lcd_putBmp", {kArbol, 200, 0, 320, 240}},
    {"BmpMiniPastTheCorner", "lcd_putBmp", {kArbol, 319, 239, 128, 96}},
    {"BmpWhollyOff", "lcd_putBmp", {kArbol, 400, 300, 128, 96}},
    {"BmpTallerThanTheScreen", "lcd_putBmp", {kArbol, 0, 0, 320, 1000}},
    {"BmpWiderThanTheScreen", "lcd_putBmp", {kArbol, 0, 0, 2000, 10}},
};
INSTANTIATE_TEST_SUITE_P(Blits, Calls, ::testing::ValuesIn(kBlits),
                         [](const auto& info) { return std::string(info.param.name); });

// The check itself: a DMA copy into memory nobody allowed is found by comparison, a store of
// the core there ends the call.
TEST_F(OutOfContract, TheCheckSeesTheDmaAndTheCoreWriteElsewhere)
{
    {
        StrictWrites strict(board, {lcd_});
        board.call("zdma_copy", kPhoto + 1, kOut, 16, 1);
        EXPECT_NE(strict.changes_outside(), "");
    }
    StrictWrites strict(board, {lcd_});
    plant(board, kScratch + 0x100, {kStrR0ToR1, kBxLr});
    try {
        board.call_address(kScratch + 0x100, {1, kOut}, kBudget);
        FAIL() << "the store went through";
    } catch (const ev40::CallError& e) {
        EXPECT_NE(std::string(e.what()).find("write guard"), std::string::npos) << e.what();
    }
}

// The parts of a picture that lie on the screen are drawn; the rest is dropped.
TEST_F(OutOfContract, APicturePastTheCornerKeepsItsVisiblePart)
{
    StrictWrites strict(board, {lcd_});
    board.call("lcd_putBmp", kArbol, 300, 200, 128, 96);
    EXPECT_EQ(strict.changes_outside(), "");
    const uint32_t offset = board.read32(kArbol + 10);
    // Row 200 is the picture's top row, the last one stored; its first byte lands at column 150.
    const uint8_t stored = board.read8(kArbol + offset + 95 * 64);
    EXPECT_EQ(board.read8(lcd_.begin + 200 * 160 + 150), uint8_t(~stored));
}

struct LineCase {
    const char* name;
    const char* function;
    uint32_t expected;  // what the function returns for the line
};

class LongLines : public OutOfContract, public ::testing::WithParamInterface<LineCase> {};

// A 10,000-character line: the buffer gets its first 255 characters and the terminator, the
// rest is read and dropped up to the line feed, and the next line is read whole.
TEST_F(OutOfContract, GetsKeepsALongLineInsideTheBuffer)
{
    const std::string line(10000, 'x');
    UartFarEnd sender(board, line + "\n" + "next\n", UartFarEnd::kFlood);
    StrictWrites strict(board, {out_});
    board.call_budget(kBudget, "uart0_gets", kOut);
    EXPECT_EQ(strict.changes_outside(), "");
    const auto got = board.read_bytes(kOut, kOutSize);
    EXPECT_EQ(std::string(got.begin(), got.begin() + 255), std::string(255, 'x'));
    EXPECT_EQ(got[255], 0);
    board.call_budget(kBudget, "uart0_gets", kOut);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(board.read_bytes(kOut, 5).data())), "next");
    EXPECT_TRUE(sender.done());
}

// The numeric reads keep their line on their own stack frame.
TEST_P(LongLines, NumberReadsKeepTheirFrame)
{
    const LineCase& c = GetParam();
    UartFarEnd sender(board, std::string(10000, '1') + "\n", UartFarEnd::kFlood);
    StrictWrites strict(board, {});
    uint32_t value = 0;
    try {
        value = board.call_budget(kBudget, c.function);
    } catch (const ev40::CallError& e) {
        FAIL() << e.what();
    }
    EXPECT_EQ(strict.changes_outside(), "");
    EXPECT_EQ(value, c.expected) << "the first 255 digits, folded with wrap-around";
}

uint32_t fold(uint32_t base, unsigned digits)
{
    uint32_t acc = 0;
    for (unsigned i = 0; i < digits; ++i) acc = acc * base + 1;
    return acc;
}

INSTANTIATE_TEST_SUITE_P(Uart, LongLines,
                         ::testing::Values(LineCase{"Decimal", "uart0_getint", fold(10, 255)},
                                           LineCase{"Hexadecimal", "uart0_gethex", fold(16, 255)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutOfContract, ZeroTimeoutIsArmedExpired)
{
    board.call("timers_init");
    StrictWrites strict(board, {});
    EXPECT_NO_THROW(board.call_budget(kCyclesPerMs, "timer3_start_timeout", 0));
    EXPECT_EQ(board.call("timer3_timeout"), 1u);
    EXPECT_EQ(strict.changes_outside(), "");
}

struct CoordCase {
    const char* name;
    uint16_t vx, vy;
    uint16_t x, y;
};

class EqualCalibration : public OutOfContract, public ::testing::WithParamInterface<CoordCase> {};

// Both readings of each axis 500: below maps to the low edge, above to the high one, and
// the reading itself, with nothing to divide by, to 0.
TEST_P(EqualCalibration, MapsWithoutTrapping)
{
    const CoordCase& c = GetParam();
    for (const char* v : {"_ZL5Vxmin", "_ZL5Vxmax", "_ZL5Vymin", "_ZL5Vymax"}) board.write16(board.symbol(v), 500);
    StrictWrites strict(board, {out_});
    try {
        board.call_budget(kCyclesPerMs, "ts_sample2coord", c.vx, c.vy, kOut, kOut + 2);
    } catch (const ev40::CallError& e) {
        FAIL() << e.what();
    }
    EXPECT_EQ(strict.changes_outside(), "");
    EXPECT_EQ(board.read16(kOut), c.x);
    EXPECT_EQ(board.read16(kOut + 2), c.y);
}

INSTANTIATE_TEST_SUITE_P(Ts, EqualCalibration,
                         ::testing::Values(CoordCase{"AtTheReading", 500, 500, 0, 0},
                                           CoordCase{"Below", 499, 499, 0, 239},
                                           CoordCase{"Above", 501, 501, 319, 0},
                                           CoordCase{"Extremes", 0, 1023, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
