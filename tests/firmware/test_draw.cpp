// Lines, boxes, text, numbers and wallpaper, drawn by the image into lcd_buffer and compared
// with the screen a host model of the same drawing expects.
#include <array>
#include <string>

#include "board/board.h"
#include "harness/firmware_test.h"
#include "screen_model.h"
#include "../support/test_name.h"

namespace {

using ev40::screen::kBlack;
using ev40::screen::kWhite;
using ev40::screen::Screen;

constexpr uint8_t kGray = 0x5;

// The usual test here fills the emulated lcd_buffer and a host Screen with the same background,
// calls lcd_* functions in the firmware, draws the expected result into the host Screen and
// compares the two whole screens. A stray pixel therefore fails a test just as a missing one does.
class DrawTest : public ev40::FirmwareTest {
protected:
    DrawTest() : FirmwareTest(ev40::BoardOptions{.load_pictures = false}) {}

    // Starts every drawing from a screen of known, non-white content.
    Screen start(uint8_t background)
    {
        Screen s;
        s.fill(background);
        ev40::screen::write(board, s);
        return s;
    }
    Screen screen() const { return ev40::screen::read(board); }
    uint32_t str(const std::string& s) { return ev40::screen::put_string(board, s); }

    // Read from the image, 16 bytes per character code, with bit 7 as the leftmost pixel. Expected
    // text is built from these same glyphs, so the tests check placement and colour, not the
    // shapes of the letters.
    const std::vector<uint8_t> font = ev40::screen::font(board);
};

// Being a macro, it reports a failure at the line of the test. It calls the fixture's screen(), so
// it works only inside DrawTest and its subclasses.
#define EXPECT_SCREEN(expected) EXPECT_EQ(ev40::screen::diff((expected), screen()), "")

TEST_F(DrawTest, HlineFillsRowsDownward)
{
    Screen expected = start(kBlack);
    // Both ends are inclusive, and the width counts from the given row: 50 rows from 179 end at
    // 179 + 50 - 1 = 228. lcd_draw_vline below works the same way to the right, so a width of 3
    // from column 5 ends at 7.
    board.call("lcd_draw_hline", 0, 319, 179, kWhite, 50);
    expected.rect(0, 179, 319, 228, kWhite);
    EXPECT_SCREEN(expected);
}

TEST_F(DrawTest, VlineFillsColumnsRightward)
{
    Screen expected = start(kWhite);
    board.call("lcd_draw_vline", 10, 20, 5, kGray, 3);
    expected.rect(5, 10, 7, 20, kGray);
    EXPECT_SCREEN(expected);
}

TEST_F(DrawTest, EmptyLinesAndBoxesDrawNothing)
{
    const Screen expected = start(kGray);
    board.call("lcd_draw_hline", 0, 319, 0, kBlack, 0);
    // The right end lies one short of the left, so this range is empty and must draw nothing even
    // with a width of 4.
    board.call("lcd_draw_hline", 20, 19, 0, kBlack, 4);
    board.call("lcd_draw_vline", 0, 239, 0, kBlack, 0);
    board.call("lcd_draw_vline", 30, 29, 0, kBlack, 4);
    board.call("lcd_draw_box", 0, 0, 319, 239, kBlack, 0);
    EXPECT_SCREEN(expected);
}

struct BoxCase {
    int width;
    std::vector<std::array<int, 4>> frames;  // xleft, yup, xright, ydown of each 1-pixel frame
};

class DrawBoxTest : public DrawTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(DrawBoxTest, NestedFramesGrowInward)
{
    Screen expected = start(kGray);
    board.call("lcd_draw_box", 0, 179, 100, 239, kBlack, GetParam().width);
    // Each further frame lies one pixel inside the previous one, so width 2 adds (1, 180) to (99,
    // 238). The four lines of a frame share their corners.
    for (const auto& [x0, y0, x1, y1] : GetParam().frames) {
        expected.rect(x0, y0, x1, y0, kBlack);
        expected.rect(x0, y1, x1, y1, kBlack);
        expected.rect(x0, y0, x0, y1, kBlack);
        expected.rect(x1, y0, x1, y1, kBlack);
    }
    EXPECT_SCREEN(expected);
    const Screen s = screen();
    EXPECT_EQ(s.pixel(0, 179), kBlack);
    EXPECT_EQ(s.pixel(100, 239), kBlack);
    EXPECT_EQ(s.pixel(50, 210), kGray) << "the interior is not filled";
}

INSTANTIATE_TEST_SUITE_P(Widths, DrawBoxTest,
                         ::testing::Values(BoxCase{1, {{0, 179, 100, 239}}},
                                           BoxCase{2, {{0, 179, 100, 239}, {1, 180, 99, 238}}}),
                         [](const auto& info) { return "Width" + std::to_string(info.param.width); });

TEST_F(DrawTest, PutcharDrawsTheGlyphOnAWhiteCell)
{
    Screen expected = start(kGray);
    board.call("lcd_putchar", 40, 50, kBlack, 'A');
    expected.text(40, 50, kBlack, "A", font);
    EXPECT_SCREEN(expected);
    // Row 3 of 'A' is 0x10: one foreground pixel at column 3.
    const Screen s = screen();
    EXPECT_EQ(s.pixel(43, 53), kBlack);
    EXPECT_EQ(s.pixel(42, 53), kWhite);
}

TEST_F(DrawTest, BlankCodesPaintTheirCellWhite)
{
    for (int code : {0x20, 0x80, 0x00, 0xff}) {
        SCOPED_TRACE(code);
        Screen expected = start(kBlack);
        board.call("lcd_putchar", 100, 100, kBlack, code);
        // A cell is 8 x 16 pixels, here x 100 to 107 and y 100 to 115. On a black background a
        // code that painted nothing would be caught.
        expected.rect(100, 100, 107, 115, kWhite);
        EXPECT_SCREEN(expected);
    }
}

TEST_F(DrawTest, PutcharAtOddXKeepsTheOuterNibbles)
{
    start(kGray);
    board.call("lcd_putchar", 21, 30, kBlack, 'W');
    const Screen s = screen();
    for (int r = 0; r < 16; r++) {
        // Two pixels share a byte, the left one in the high nibble. The glyph spans x = 21 to 28:
        // byte 10 holds pixels 20 and 21, byte 14 holds 28 and 29, so 20 and 29 must survive.
        const uint8_t left = s.bytes[(30 + r) * 160 + 10];
        const uint8_t right = s.bytes[(30 + r) * 160 + 14];
        EXPECT_EQ(left >> 4, kGray) << "row " << r;
        EXPECT_EQ(right & 0xf, kGray) << "row " << r;
        const uint8_t bits = font['W' * 16 + r];
        EXPECT_EQ(left & 0xf, bits & 0x80 ? kBlack : kWhite) << "row " << r;
        EXPECT_EQ(right >> 4, bits & 0x01 ? kBlack : kWhite) << "row " << r;
    }
    Screen expected;
    expected.fill(kGray);
    expected.text(21, 30, kBlack, "W", font);
    EXPECT_SCREEN(expected);
}

TEST_F(DrawTest, DoubleSizeTurnsEachFontPixelIntoABlock)
{
    Screen expected = start(kGray);
    board.call("lcd_putchar_x2", 11, 7, kBlack, 'A');
    expected.text(11, 7, kBlack, "A", font, 2);
    EXPECT_SCREEN(expected);
    // Glyph pixel row 3, column 3 of 'A' covers (17, 13) to (18, 14).
    const Screen s = screen();
    // Column 3 starts at 11 + 2 * 3 = 17 and row 3 at 7 + 2 * 3 = 13. The white checks at x = 16
    // and 19 fall in columns 2 and 4.
    for (auto [x, y] : {std::pair{17, 13}, {18, 13}, {17, 14}, {18, 14}}) EXPECT_EQ(s.pixel(x, y), kBlack);
    EXPECT_EQ(s.pixel(16, 13), kWhite);
    EXPECT_EQ(s.pixel(19, 14), kWhite);
}

TEST_F(DrawTest, StringsStepByCellAndDrawControlsBlank)
{
    Screen expected = start(kGray);
    // The newline takes up one blank cell and does not start a new line, and % is drawn as an
    // ordinary character.
    board.call("lcd_puts", 3, 0, kBlack, str("Hi\n%1"));
    board.call("lcd_puts_x2", 0, 100, kBlack, str("SALIR"));
    expected.text(3, 0, kBlack, "Hi %1", font);
    expected.text(0, 100, kBlack, "SALIR", font, 2);
    EXPECT_SCREEN(expected);
}

TEST_F(DrawTest, FortyCellsFillALine)
{
    const std::string line(40, 'M');
    Screen expected = start(kGray);
    board.call("lcd_puts", 0, 0, kBlack, str(line));
    expected.text(0, 0, kBlack, line, font);
    EXPECT_SCREEN(expected);
}

struct NumberCase {
    const char* function;
    // Passed to the firmware as a raw 32-bit word; lcd_putint takes it as signed, so 0xfffffff6
    // prints as -10.
    uint32_t value;
    std::string text;
    int scale;
};

class DrawNumberTest : public DrawTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(DrawNumberTest, DrawsTheNumberAsText)
{
    const auto& c = GetParam();
    Screen expected = start(kGray);
    board.call(c.function, 5, 60, kBlack, c.value);
    expected.text(5, 60, kBlack, c.text, font, c.scale);
    EXPECT_SCREEN(expected);
}

// Zero must still give one digit, hex drops leading zeros (0x0c100000 prints as c100000), and
// 0x80000000 has no positive counterpart in 32 bits, so its digits cannot come from a plain signed
// negation.
INSTANTIATE_TEST_SUITE_P(
    Numbers, DrawNumberTest,
    ::testing::Values(NumberCase{"lcd_putint", 0, "0", 1}, NumberCase{"lcd_putint", 7, "7", 1},
                      NumberCase{"lcd_putint", 1234567890, "1234567890", 1},
                      NumberCase{"lcd_putint", uint32_t(-10), "-10", 1},
                      NumberCase{"lcd_putint", 0x7fffffffu, "2147483647", 1},
                      NumberCase{"lcd_putint", 0x80000000u, "-2147483648", 1},
                      NumberCase{"lcd_putint_x2", 0x80000000u, "-2147483648", 2},
                      NumberCase{"lcd_putint_x2", 305, "305", 2}, NumberCase{"lcd_puthex", 0, "0", 1},
                      NumberCase{"lcd_puthex", 0x1a2b, "1a2b", 1},
                      NumberCase{"lcd_puthex", 0xffffffffu, "ffffffff", 1},
                      NumberCase{"lcd_puthex", 0x0c100000, "c100000", 1},
                      NumberCase{"lcd_puthex_x2", 0xbeef, "beef", 2}),
    [](const auto& info) { return ev40::testing::test_name(std::string(info.param.function) + " " + info.param.text); });

// Past the right edge a pixel would otherwise land at the start of the next row, and below
// the bottom past the end of the buffer: both are dropped.
TEST_F(DrawTest, PixelsOffTheScreenAreDropped)
{
    Screen expected = start(kGray);
    const uint32_t buffer_end = board.symbol("lcd_buffer") + ev40::screen::kSize;
    const auto after = board.read_bytes(buffer_end, 64);
    board.call("lcd_putchar", 316, 100, kBlack, 'M');
    board.call("lcd_putchar_x2", 0, 230, kBlack, 'M');
    board.call("lcd_draw_hline", 300, 400, 239, kBlack, 5);
    board.call("lcd_draw_vline", 230, 300, 318, kBlack, 6);
    board.call("lcd_draw_box", 310, 230, 330, 250, kBlack, 1);
    // What stays visible: columns 316 to 319 of the first M, rows 230 to 239 of the second, row
    // 239 of the horizontal line, columns 318 and 319 of the vertical one, and the top and left
    // sides of the box. Its right side (330) and bottom (250) lie wholly outside.
    expected.text(316, 100, kBlack, "M", font);
    expected.text(0, 230, kBlack, "M", font, 2);
    expected.rect(300, 239, 319, 239, kBlack);
    expected.rect(318, 230, 319, 239, kBlack);
    expected.rect(310, 230, 319, 230, kBlack);
    expected.rect(310, 230, 310, 239, kBlack);
    EXPECT_SCREEN(expected);
    EXPECT_EQ(board.read_bytes(buffer_end, 64), after);
}

// The calibration's second prompt is 39 cells from x = 10: its last two columns fall past
// the edge; the first pixels of the rows below stay as they were.
TEST_F(DrawTest, SecondCalibrationPromptEndsAtTheEdge)
{
    const std::string prompt = "Pulse la esquina inferior derecha:     ";
    ASSERT_EQ(prompt.size(), 39u);
    Screen expected = start(kGray);
    board.call("lcd_puts", 10, 216, kBlack, str(prompt));
    expected.text(10, 216, kBlack, prompt, font);
    EXPECT_SCREEN(expected);
    // 39 cells of 8 pixels from x = 10 end at 321. Unclipped, pixel 320 of row 216 would land at
    // (0, 217) and pixel 321 of row 230 at (1, 231). The last cell starts at 314 and is a space,
    // hence white at 319.
    EXPECT_EQ(screen().pixel(0, 217), kGray);
    EXPECT_EQ(screen().pixel(1, 231), kGray);
    EXPECT_EQ(screen().pixel(319, 220), kWhite);
}

// A 320 x 240 BMP at an odd address: bottom row first, every byte complemented.
struct WallpaperCase {
    uint32_t address;
    uint32_t data_offset;
};

class WallpaperTest : public DrawTest, public ::testing::WithParamInterface<WallpaperCase> {};

TEST_P(WallpaperTest, FlipsRowsAndComplementsBytes)
{
    const auto [address, offset] = GetParam();
    std::vector<uint8_t> bmp(offset + ev40::screen::kSize, 0xee);
    // The data offset goes into bytes 10 to 13, low byte first: 0x10076 becomes 76 00 01 00. The
    // rest of the header stays at the 0xee filler.
    for (int i = 0; i < 4; i++) bmp[10 + i] = uint8_t(offset >> (8 * i));
    // Each row starts 160 * 7 + 1 = 1121 above the one before, which is 97 modulo 256. As 97 is
    // odd, no two of the 240 rows start with the same byte, so a misplaced row shows.
    for (uint32_t i = 0; i < ev40::screen::kSize; i++) bmp[offset + i] = uint8_t(i * 7 + i / 160);
    board.write_bytes(address, bmp);
    start(kGray);
    board.call("lcd_putWallpaper", address);
    const Screen s = screen();
    for (int row = 0; row < 240; row++)
        for (int x = 0; x < 160; x++) {
            const uint32_t src = (239 - row) * 160 + x;
            ASSERT_EQ(s.bytes[row * 160 + x], uint8_t(~bmp[offset + src])) << "row " << row << " byte " << x;
        }
    EXPECT_EQ(s.bytes[239 * 160], uint8_t(~bmp[offset])) << "the first stored byte starts the bottom row";
}

// The images start 1, 2 and 0 bytes past kScratch, and their offsets need one, two and three
// bytes: taking only 16 bits of 0x10076 would give 0x76.
INSTANTIATE_TEST_SUITE_P(Offsets, WallpaperTest,
                         ::testing::Values(WallpaperCase{ev40::screen::kScratch + 1, 118},
                                           WallpaperCase{ev40::screen::kScratch + 2, 0x436},
                                           WallpaperCase{ev40::screen::kScratch, 0x10076}),
                         [](const auto& info) {
                             return "Offset" + std::to_string(info.param.data_offset) + "ScratchPlus" +
                                    std::to_string(info.param.address - ev40::screen::kScratch);
                         });

}  // namespace
