// The panel against a golden picture: how many pixels differ, and a picture that shows where
// (the differences in red over a dimmed copy of the panel).
#pragma once

#include <cstddef>
#include <vector>

#include "front/media/png_file.h"

namespace ev40 {

struct ScreenComparison {
    size_t differing = 0;
    std::vector<Rgb> diff;  // the panel's size
};

// The golden picture must have the panel's size (320 x 240).
ScreenComparison compare_screen(const std::vector<Rgb>& panel, const RgbPicture& golden);

}  // namespace ev40
