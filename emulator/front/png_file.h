// Pictures of the panel as PNG files (libpng).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "front/panel_picture.h"

namespace ev40 {

class ImageFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes an RGB picture of width x height; throws ImageFileError naming the file.
void write_png(const std::string& path, int width, int height, const std::vector<Rgb>& pixels);
// The panel at 1:1 (320 x 240).
void write_panel_png(const std::string& path, const PanelPicture& picture);

}  // namespace ev40
