/*
 * Converts small PNG and JPEG pictures to 4-bit BMPs and compares the result with known grey
 * levels, reading the pixels back out of the file bytes. The error diffusion and the scaling are
 * also called directly with hand-made grey values, where the right answer can be worked out.
 * Damaged, foreign and absent files must end in an ImageFileError that starts with the path. The
 * command on top is checked for its size argument, its return value and the file it writes.
 * Temporary files go to the system's temporary directory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "../support/test_name.h"
#include "board/loader.h"
#include "front/cli/convert_command.h"
#include "front/media/picture_convert.h"
#include "front/media/png_file.h"

namespace ev40 {
namespace {

const std::string kData = EV40_TEST_DATA_DIR;

// A file that cannot be opened gives an empty vector rather than an error, so callers notice it
// through the size or the content.
std::vector<uint8_t> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Palette indices of a converted 4-bit BMP, row by row from the top.
std::vector<int> bmp_indices(const std::vector<uint8_t>& bmp, int width, int height)
{
    std::vector<int> out(size_t(width * height));
    for (int stored = 0; stored < height; ++stored)
        for (int x = 0; x < width; ++x) {
            // The pixels start at 118: 14 bytes of file header, 40 of info header and 16 palette
            // entries of 4 bytes. Rows are taken as width / 2 bytes without padding, which holds
            // for widths that are multiples of 8.
            const uint8_t byte = bmp[118 + size_t(stored * width / 2 + x / 2)];
            // The left pixel of a pair is in the high half of the byte, and the bottom row is
            // stored first. With 16 x 12, stored row 0 and x = 5 read the low half of byte 120 and
            // fill out[181], which is row 11.
            out[size_t((height - 1 - stored) * width + x)] = x % 2 ? byte & 0xf : byte >> 4;
        }
    return out;
}

struct Conversion {
    const char* file;
    std::vector<int> expected_row;  // every row of the 16 x 12 result
    int tolerance;                  // in levels: JPEG is lossy
};
std::ostream& operator<<(std::ostream& out, const Conversion& c) { return out << c.file; }

class ConvertPhoto : public ::testing::TestWithParam<Conversion> {};

// Four bands (black, 0x44, 0x88, white) are exact palette levels 0, 4, 8 and 15, so the error
// diffusion has nothing to spread and the result is the bands themselves, four pixels each.
TEST_P(ConvertPhoto, MatchesTheExpectedPicture)
{
    const Conversion& c = GetParam();
    const std::vector<uint8_t> bmp = photo_to_bmp(kData + "/" + c.file, 16, 12);
    // Fatal on purpose: bmp_indices does not check its bounds, so a short result must stop the
    // test here. The sum is 214 bytes, 8 per row.
    ASSERT_EQ(bmp.size(), 118u + 8 * 12);
    const std::vector<int> got = bmp_indices(bmp, 16, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_NEAR(got[size_t(y * 16 + x)], c.expected_row[size_t(x)], c.tolerance) << c.file << " at " << x << "," << y;
}

// PNG is lossless, so its rows must match exactly. In the wide picture columns 8 to 23 of the 32
// are kept, which leaves only the two middle bands.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertPhoto,
    ::testing::Values(
        Conversion{"bands.png", {0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 15, 15, 15, 15}, 0},
        Conversion{"bands.jpg", {0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 15, 15, 15, 15}, 1},
        // 128 x 48 is wider than 4:3: scaled to 12 rows it is 32 wide, and the centre 16 remain.
        Conversion{"wide_bands.png", {4, 4, 4, 4, 4, 4, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8}, 0}),
    [](const auto& info) { return ev40::testing::test_name(info.param.file); });

TEST(ConvertPhoto, WritesABmpTheLoaderAcceptsForBothSlotSizes)
{
    for (const PictureSlot& slot : picture_slots()) {
        const std::vector<uint8_t> bmp = photo_to_bmp(kData + "/bands.jpg", int(slot.width), int(slot.height));
        EXPECT_NO_THROW(check_picture(bmp, slot, slot.name));
        // Half a byte per pixel after the 118 bytes: 118 + 160 * 240 = 38518, and 118 + 64 * 96 =
        // 6262 for 128 x 96.
        EXPECT_EQ(bmp.size(), slot.width == 320 ? 38518u : 6262u);
    }
}

TEST(ConvertPhoto, ErrorDiffusionKeepsTheMeanOfAGreyBetweenLevels)
{
    GreyPicture grey{64, 48, std::vector<float>(64 * 48, 0.5f)};  // 7.5 levels
    const std::vector<uint8_t> levels = sixteen_levels(grey);
    double sum = 0;
    for (uint8_t v : levels) {
        EXPECT_TRUE(v == 7 || v == 8);
        sum += v;
    }
    // Plain rounding would give one level everywhere and still pass the check in the loop, but its
    // mean would be off by 0.5. Only a mix of about half sevens and half eights comes this close.
    EXPECT_NEAR(sum / double(levels.size()), 7.5, 0.05);
}

TEST(ConvertPhoto, EnlargesASmallPicture)
{
    // Both directions need a factor of 4, so nothing is cropped. Values 0 and 7 are the two ends
    // of the top row, and the loose limits leave room for interpolation between them.
    GreyPicture two{2, 1, {0.0f, 1.0f}};
    const GreyPicture big = cover_and_crop(two, 8, 4);
    EXPECT_EQ(big.width, 8);
    EXPECT_LT(big.value[0], 0.1f);
    EXPECT_GT(big.value[7], 0.9f);
}

// The first string is the file name, which also selects how the test body damages the file; the
// second is a part of the message.
class RefusedFile : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(RefusedFile, WithAnErrorNamingTheFile)
{
    const auto [name, expected] = GetParam();
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    std::vector<uint8_t> bytes = file_bytes(kData + "/bands.png");
    // Enough for the PNG signature and its header chunk, 33 bytes together, so the file is still
    // recognised and fails only in decoding.
    if (std::string(name) == "truncated.png") bytes.resize(60);
    if (std::string(name) == "text.jpg") bytes.assign({'h', 'e', 'l', 'l', 'o', '\n'});
    if (std::string(name) == "corrupt.jpg") {
        bytes = file_bytes(kData + "/bands.jpg");
        // The first 20 bytes stay, so the file still begins like a JPEG; the rest becomes a fixed
        // pattern, the same in each run.
        for (size_t i = 20; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37);
    }
    if (std::string(name) != "missing.png") {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    } else {
        // A file left over from earlier would open and hide the error this case expects.
        std::filesystem::remove(path);
    }
    try {
        photo_to_bmp(path, 16, 12);
        FAIL() << name << " accepted";
    } catch (const ImageFileError& e) {
        const std::string what = e.what();
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
        EXPECT_NE(what.find(expected), std::string::npos) << what;
    }
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedFile,
                         ::testing::Values(std::pair{"truncated.png", "cannot decode the picture"},
                                           std::pair{"corrupt.jpg", "cannot decode the picture"},
                                           std::pair{"text.jpg", "not a PNG or JPEG picture"},
                                           std::pair{"missing.png", "cannot open the picture"}),
                         [](const auto& info) { return ev40::testing::test_name(info.param.first); });

TEST(ConvertCommand, SizeMustBeWidthByHeightWithAWidthForTheFirmware)
{
    PictureSize s;
    EXPECT_TRUE(parse_picture_size("320x240", s));
    EXPECT_EQ(s.width, 320);
    EXPECT_EQ(s.height, 240);
    EXPECT_TRUE(parse_picture_size("128X96", s));
    // 322 pixels take 161 bytes, which does not fill whole 4-byte units as a BMP row must; 320
    // take 160. The other strings lack a number, have a zero or negative one, go on after the
    // height or are too large.
    for (const char* bad : {"", "320", "x240", "320x", "0x240", "322x240", "320x0", "-8x4", "8x4x2", "99999x8"})
        EXPECT_FALSE(parse_picture_size(bad, s)) << bad;
}

TEST(ConvertCommand, WritesTheFileAndFailsOnABadInput)
{
    const std::string out = (std::filesystem::temp_directory_path() / "ev40_convert_test.bmp").string();
    EXPECT_EQ(convert_command(kData + "/bands.png", out, "128x96"), 0);
    EXPECT_EQ(file_bytes(out).size(), 6262u);
    // Each failing call has a single cause: first an absent input with a good size, then a good
    // input with a refused width.
    EXPECT_NE(convert_command(kData + "/absent.png", out, "128x96"), 0);
    EXPECT_NE(convert_command(kData + "/bands.png", out, "100x96"), 0);
    std::filesystem::remove(out);
}

}  // namespace
}  // namespace ev40
