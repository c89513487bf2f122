// Inputs the fuzzers found to bring the tools down, kept as cases: each must now be refused
// with the tool's own error.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "front/media/picture_convert.h"
#include "front/media/png_file.h"

namespace {

std::vector<uint8_t> data_file(const std::string& name)
{
    std::ifstream in(std::string(EV40_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 62 bytes of JPEG whose frame header claims 10825 x 32784 pixels: decoded, it took more than
// 2 GB before the size was checked.
TEST(FuzzRegressions, ATinyJpegClaimingAHugeSizeIsRefusedBeforeDecoding)
{
    const std::vector<uint8_t> jpeg = data_file("tiny_jpeg_claiming_355_megapixels.jpg");
    ASSERT_EQ(jpeg.size(), 62u);
    try {
        ev40::decode_photo(jpeg, "tiny.jpg");
        FAIL() << "decoded";
    } catch (const ev40::ImageFileError& e) {
        EXPECT_NE(std::string(e.what()).find("megapixels"), std::string::npos) << e.what();
    }
}

}  // namespace
