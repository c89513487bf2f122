// The font table in the image: its glyph set, its metrics, and that it is the one drawn in
// tools/font8x16/font8x16.txt.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "board/board.h"
#include "harness/firmware_test.h"
#include "screen_model.h"

namespace {

class FontTest : public ev40::FirmwareTest {
protected:
    // These tests read the font table alone, so the board is built without its pictures.
    FontTest() : FirmwareTest(ev40::BoardOptions{.load_pictures = false}) {}
    std::vector<uint8_t> glyph(int code) const
    {
        // A glyph is 16 consecutive bytes, one per row. `code` must lie in 0 to 255: the last
        // glyph ends at byte 4096, the end of the table.
        return {font.begin() + code * 16, font.begin() + code * 16 + 16};
    }
    // Initialised after the base class, so `board` already exists here.
    std::vector<uint8_t> font = ev40::screen::font(board);
};

// 94 ASCII codes and the two letters make the 96 drawings expected below. The space, 0x20, counts
// as blank.
bool drawn(int code) { return (code >= 0x21 && code <= 0x7e) || code == 0xd1 || code == 0xf1; }

TEST_F(FontTest, IsConstantDataOfFullSize)
{
    const auto sym = board.image().symbol("font");
    ASSERT_TRUE(sym.has_value());
    EXPECT_EQ(sym->size, 4096u);
    const uint32_t end = board.symbol("lcd_buffer");
    // Judged by address: the font must lie below lcd_buffer.
    EXPECT_LT(sym->value, end) << "the font belongs to the loaded constants, not to zero-filled data";
}

TEST_F(FontTest, ExactlyPrintableAsciiAndTheNWithTildeAreDrawn)
{
    for (int code = 0; code < 256; code++) {
        SCOPED_TRACE(code);
        const auto g = glyph(code);
        const bool blank = std::all_of(g.begin(), g.end(), [](uint8_t b) { return b == 0; });
        // Fails both ways, for a missing glyph and for a stray one.
        EXPECT_EQ(blank, !drawn(code));
    }
    EXPECT_EQ(glyph(0xd1), glyph(0xf1));
}

TEST_F(FontTest, Metrics)
{
    for (int code = 0; code < 256; code++) {
        SCOPED_TRACE(code);
        const auto g = glyph(code);
        EXPECT_EQ(g[0], 0);
        EXPECT_EQ(g[14], 0);
        EXPECT_EQ(g[15], 0);
        const bool capital_or_digit = (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9');
        for (int row = 0; row < 16; row++) {
            // Bit 0 is column 7, the rightmost.
            if (code != '%') {
                EXPECT_EQ(g[row] & 1, 0) << "column 7 of row " << row;
            }
            if (capital_or_digit && (row < 3 || row > 11)) {
                EXPECT_EQ(g[row], 0) << "row " << row;
            }
        }
    }
    const auto percent = glyph('%');
    EXPECT_TRUE(std::any_of(percent.begin(), percent.end(), [](uint8_t b) { return b & 1; }))
        << "the percent sign is the one glyph that reaches column 7";
}

TEST_F(FontTest, ExampleGlyphs)
{
    EXPECT_EQ(glyph('A'), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x10, 0x38, 0x6c, 0xc6, 0xc6, 0xfe, 0xc6, 0xc6,
                                                0xc6, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(glyph('0'), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x7c, 0xc6, 0xce, 0xde, 0xf6, 0xe6, 0xc6, 0xc6,
                                                0x7c, 0x00, 0x00, 0x00, 0x00}));
}

// The drawings: blocks of a "0xNN label" line and 16 rows of '.' and '#'.
std::map<int, std::vector<uint8_t>> read_drawings(const std::string& path)
{
    // A file that cannot be opened gives an empty map, which the count of 96 then reports.
    std::ifstream in(path);
    std::map<int, std::vector<uint8_t>> glyphs;
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and ';' lines are skipped between blocks, not within the 16 rows.
        if (line.empty() || line[0] == ';') continue;
        const int code = std::stoi(line.substr(0, line.find(' ')), nullptr, 16);
        std::vector<uint8_t> rows;
        // The row count is tested first, so the line after a block is not consumed. A block cut
        // short stays shorter than 16 bytes and cannot equal a glyph.
        for (int r = 0; r < 16 && std::getline(in, line); r++) {
            uint8_t b = 0;
            // The first character ends up in bit 7: "..###..." gives 0x38.
            for (char cell : line.substr(0, 8)) b = uint8_t(b << 1 | (cell == '#'));
            rows.push_back(b);
        }
        glyphs[code] = rows;
    }
    return glyphs;
}

TEST_F(FontTest, ImageHoldsTheDrawnFont)
{
    const auto drawings = read_drawings(std::string(EV40_SOURCE_DIR) + "/tools/font8x16/font8x16.txt");
    ASSERT_EQ(drawings.size(), 96u);
    for (int code = 0; code < 256; code++) {
        SCOPED_TRACE(code);
        const auto it = drawings.find(code);
        // A code without a drawing must be 16 zero bytes in the image.
        EXPECT_EQ(glyph(code), it == drawings.end() ? std::vector<uint8_t>(16, 0) : it->second);
    }
}

}  // namespace
