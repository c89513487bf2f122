// Pictures of the panel as PNG files (libpng).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "front/media/panel_picture.h"

namespace ev40 {

class ImageFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes an RGB picture of width x height whole, through a temporary file renamed into place;
// throws ImageFileError naming the file.
void write_png(const std::string& path, int width, int height, const std::vector<Rgb>& pixels);
// The panel at 1:1 (320 x 240).
void write_panel_png(const std::string& path, const PanelPicture& picture);

struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row by row from the top
};

// Larger files are refused before they are read: a panel's picture takes a few kilobytes.
constexpr uint64_t kMaxPngFileBytes = 16ull << 20;
// Reads any PNG as 8-bit RGB; throws ImageFileError naming the file and the reason.
RgbPicture read_png(const std::string& path);

}  // namespace ev40
