// `ev40 convert IN OUT.bmp --size WxH`: a photo to a 4-bit BMP the firmware reads.
#pragma once

#include <string>

namespace ev40 {

struct PictureSize {
    int width = 0;
    int height = 0;
};

// "320x240" (also "320X240"); false for anything else, for sizes of 0 and for widths that
// are not a multiple of 8 (the firmware reads BMP rows without padding).
bool parse_picture_size(const std::string& text, PictureSize& size);

// Returns the exit status; errors are one line on standard error.
int convert_command(const std::string& input, const std::string& output, const std::string& size);

}  // namespace ev40
