/*
 * Checks the size and the output name, converts the photo in memory and then writes the BMP in one
 * step. Arguments are checked before a file is opened, and the picture is complete before the
 * output is touched, so a photo that cannot be converted leaves an earlier output as it was.
 */
#include "front/cli/convert_command.h"

#include <iostream>

#include "front/cli/exit_status.h"
#include "front/cli/user_files.h"
#include "front/media/file_extension.h"
#include "front/media/picture_convert.h"
#include "front/media/png_file.h"

namespace ev40 {

namespace {
constexpr int kMaxSide = 4096;

bool parse_side(const std::string& text, int& value)
{
    // At most four digits and nothing else, so stoi can neither throw nor overflow; signs and
    // spaces are refused. "9999" passes here and fails the bound below.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoi(text);
    return value > 0 && value <= kMaxSide;
}
}  // namespace

bool parse_picture_size(const std::string& text, PictureSize& size)
{
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    // Filled first and copied at the end, so the caller's size is unchanged on failure.
    PictureSize s;
    if (!parse_side(text.substr(0, x), s.width) || !parse_side(text.substr(x + 1), s.height)) return false;
    // Eight 4-bit pixels fill the 4 bytes BMP rows are aligned to: 320 gives 160 bytes, while 100
    // gives 50 and would need padding.
    if (s.width % 8 != 0) return false;
    size = s;
    return true;
}

int convert_command(const std::string& input, const std::string& output, const std::string& size_text)
{
    PictureSize size;
    if (!parse_picture_size(size_text, size)) {
        std::cerr << "ev40 convert: --size \"" << size_text
                  << "\": expected WIDTHxHEIGHT with a width that is a multiple of 8, e.g. 320x240 or 128x96\n";
        return kUsageError;
    }
    if (!has_extension(output, ".bmp")) {
        std::cerr << "ev40 convert: \"" << output << "\": expected a file name ending in .bmp\n";
        return kUsageError;
    }
    try {
        check_not_same_file(input, output);
        const std::vector<uint8_t> bmp = photo_to_bmp(input, size.width, size.height);
        write_file_replacing(output, bmp);
        std::cout << output << ": " << size.width << " x " << size.height << ", 16 greys, " << bmp.size()
                  << " bytes\n";
    } catch (const std::runtime_error& e) {  // ImageFileError, UserFileError
        std::cerr << "ev40 convert: " << e.what() << "\n";
        return kUsageError;
    }
    return 0;
}

}  // namespace ev40
