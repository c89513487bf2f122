// BMP import: the pixel-data offset read byte by byte, rows bottom-up, bytes complemented;
// lcd_putBmp's placement at a byte column, its untouched surroundings and empty sizes; and
// a 4-bit BMP written by ImageMagick shown as its own grey-ramp palette draws it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "harness/firmware_test.h"
#include "screen_model.h"

namespace {

namespace fs = std::filesystem;
namespace screen = ev40::screen;

constexpr uint32_t kMINIARBOL = 0x0c280000;
constexpr uint32_t kPhoto = 0x0c500000;  // free SDRAM, above the scratch area

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// A BMP as the readers see it: the offset in bytes 10-13 and the rows that follow it. The
// bytes between the header and the rows are filled with 0xee, which must never be read.
std::vector<uint8_t> bmp_file(uint32_t offset, const std::vector<uint8_t>& rows)
{
    std::vector<uint8_t> f(offset, 0xee);
    f[0] = 'B';
    f[1] = 'M';
    for (int i = 0; i < 4; i++) f[10 + i] = uint8_t(offset >> (8 * i));
    f.insert(f.end(), rows.begin(), rows.end());
    return f;
}

std::vector<uint8_t> pattern_rows(uint32_t n)
{
    std::vector<uint8_t> rows(n);
    for (uint32_t i = 0; i < n; i++) rows[i] = uint8_t(i * 7 + i / 160 * 3 + 1);
    rows[0] = 0x0f;  // index 0 left, 15 right: BLACK then WHITE
    rows[1] = 0x12;
    return rows;
}

std::vector<uint8_t> file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PhotoTest : public ev40::FirmwareTest {
protected:
    std::vector<uint8_t> photo() { return board.read_bytes(kPhoto, screen::kSize); }
    void fill_photo(uint8_t v) { board.write_bytes(kPhoto, std::vector<uint8_t>(screen::kSize, v)); }
    // A screen of distinct bytes, so that any write outside the picture shows.
    screen::Screen busy_screen()
    {
        screen::Screen s;
        for (uint32_t i = 0; i < screen::kSize; i++) s.bytes[i] = uint8_t(i * 13 + 5);
        screen::write(board, s);
        return s;
    }
};

// Offsets that need bytes 11 and 12 too, at an odd address so that a word read would fail.
TEST_F(PhotoTest, BmpToPhotoFlipsRowsAndComplementsEveryByte)
{
    const auto rows = pattern_rows(screen::kSize);
    for (uint32_t offset : {118u, 0x136u, 0x010076u}) {
        SCOPED_TRACE(offset);
        const uint32_t at = screen::kScratch + 1;
        board.write_bytes(at, bmp_file(offset, rows));
        fill_photo(0x5a);
        board.call("lcd_bmp2photo", at, kPhoto);
        const auto p = photo();
        EXPECT_EQ(p[239 * 160], 0xf0) << "the first stored byte starts row 239";
        EXPECT_EQ(p[239 * 160 + 1], 0xed);
        for (uint32_t r = 0; r < 240; r++)
            for (uint32_t c = 0; c < 160; c++)
                ASSERT_EQ(p[(239 - r) * 160 + c], uint8_t(~rows[r * 160 + c])) << "stored row " << r << " byte " << c;
    }
}

TEST_F(PhotoTest, AllIndicesFifteenGiveAnAllWhitePhoto)
{
    board.write_bytes(screen::kScratch, bmp_file(118, std::vector<uint8_t>(screen::kSize, 0xff)));
    fill_photo(0xa5);
    board.call("lcd_bmp2photo", screen::kScratch, kPhoto);
    EXPECT_EQ(photo(), std::vector<uint8_t>(screen::kSize, 0x00));
}

// A real tool's file: 4 bits, uncompressed, data at 118, and a palette that runs from black at
// index 0 to white at 15, so the photo must show the grey of every pixel as ImageMagick reads it.
TEST_F(PhotoTest, ImageMagickBmpShowsAsItsPaletteDrawsIt)
{
    const fs::path dir = fs::temp_directory_path() / ("fw_photos_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string d = dir.string();
    const std::string commands =
        "convert -size 16x1 gradient:black-white -depth 8 " + d + "/ramp.png && "
        "convert -size 320x240 gradient: -swirl 180 +dither -remap " + d + "/ramp.png "
        "-type Palette -depth 4 BMP3:" + d + "/picture.bmp && "
        "convert " + d + "/picture.bmp -depth 8 gray:" + d + "/picture.gray";
    ASSERT_EQ(std::system(commands.c_str()), 0) << commands;
    const auto bmp = file_bytes(dir / "picture.bmp");
    const auto gray = file_bytes(dir / "picture.gray");
    fs::remove_all(dir);

    ASSERT_EQ(bmp.size(), 38518u);
    ASSERT_EQ(le32(bmp, 10), 118u) << "pixel data offset";
    ASSERT_EQ(le32(bmp, 14), 40u) << "information header size";
    ASSERT_EQ(le32(bmp, 18), 320u);
    ASSERT_EQ(le32(bmp, 22), 240u) << "positive height: rows stored bottom-up";
    ASSERT_EQ(bmp[28] | bmp[29] << 8, 4) << "bits per pixel";
    ASSERT_EQ(le32(bmp, 30), 0u) << "uncompressed";
    for (int i = 0; i < 16; i++) ASSERT_EQ(bmp[54 + 4 * i], 17 * i) << "grey ramp, palette entry " << i;
    ASSERT_EQ(gray.size(), 320u * 240u);

    board.write_bytes(screen::kScratch, bmp);
    board.call("lcd_bmp2photo", screen::kScratch, kPhoto);
    const screen::Screen shown{photo()};
    int wrong = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            const int expected = (255 - gray[y * 320 + x]) / 17;
            if (shown.pixel(x, y) != expected && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << int(shown.pixel(x, y)) << ", expected "
                              << expected;
        }
    EXPECT_EQ(wrong, 0);
}

// The expected screen: the picture's stored rows bottom-up from row y, at byte column x / 2.
screen::Screen drawn(screen::Screen s, const std::vector<uint8_t>& data, int x, int y, int xsize, int ysize)
{
    for (int r = 0; r < ysize; r++)
        for (int c = 0; c < xsize / 2; c++) {
            const int row = y + ysize - 1 - r, col = x / 2 + c;
            if (row < 240 && col < 160) s.bytes[row * 160 + col] = uint8_t(~data[r * xsize / 2 + c]);
        }
    return s;
}

TEST_F(PhotoTest, PutBmpDrawsTheMiniatureAtItsByteColumnAndNothingElse)
{
    const auto data = board.read_bytes(kMINIARBOL + 118, 64 * 96);
    for (int x : {20, 21}) {
        SCOPED_TRACE(x);
        const screen::Screen before = busy_screen();
        board.call("lcd_putBmp", kMINIARBOL, x, 20, 128, 96);
        const screen::Screen after = screen::read(board);
        EXPECT_EQ(after, drawn(before, data, 20, 20, 128, 96)) << "byte columns 10-73 of rows 20-115";
        EXPECT_EQ(after.bytes[115 * 160 + 10], uint8_t(~data[0])) << "the first stored row goes to row 115";
    }
}

struct PutBmpCase {
    int x, y, xsize, ysize;
};

// Sizes that draw nothing, odd widths' integer halves, and pictures that run off the screen,
// which are cut at its edges rather than wrapped onto the next rows or past the buffer.
TEST_F(PhotoTest, PutBmpSizesAndEdges)
{
    const auto rows = pattern_rows(160 * 240);
    board.write_bytes(screen::kScratch + 3, bmp_file(118, rows));
    const PutBmpCase cases[] = {
        {0, 0, 128, 0}, {0, 0, 0, 96}, {0, 0, 1, 96}, {0, 0, 320, 240}, {318, 239, 2, 1},
        {7, 3, 16, 5},  {300, 200, 128, 96}, {0, 230, 64, 20}, {319, 0, 64, 4},
    };
    const uint32_t end = board.symbol("lcd_buffer") + screen::kSize;
    const auto beyond = board.read_bytes(end, 256);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y << ", " << c.xsize << " x " << c.ysize);
        const screen::Screen before = busy_screen();
        board.call("lcd_putBmp", screen::kScratch + 3, c.x, c.y, c.xsize, c.ysize);
        const screen::Screen after = screen::read(board);
        EXPECT_EQ(screen::diff(drawn(before, rows, c.x, c.y, c.xsize, c.ysize), after), "");
        EXPECT_EQ(board.read_bytes(end, 256), beyond);
    }
}

}  // namespace
