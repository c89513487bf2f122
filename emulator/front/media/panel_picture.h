// What the panel shows at one moment: 320 x 240 grey levels as the LCD controller drives them
// (0 white .. 15 black), or a dark panel while the display is off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ev40 {

constexpr int kPanelWidth = 320;
constexpr int kPanelHeight = 240;
constexpr int kGreyLevels = 16;

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

struct PanelPicture {
    bool on = false;
    std::vector<uint8_t> level = std::vector<uint8_t>(kPanelWidth * kPanelHeight, 0);

    uint8_t at(int x, int y) const { return level[size_t(y) * kPanelWidth + size_t(x)]; }
    bool operator==(const PanelPicture&) const = default;
};

// The colours a grey level and the switched-off panel are drawn in, on screen and in files.
Rgb level_colour(uint8_t level);
Rgb panel_off_colour();

// The colour of every pixel, row by row, scaled up by an integer factor.
std::vector<Rgb> panel_rgb(const PanelPicture& picture, int scale = 1);

}  // namespace ev40
