#include "front/media/panel_picture.h"

namespace ev40 {

Rgb level_colour(uint8_t level)
{
    const uint8_t v = uint8_t(255 - (level & 0xf) * 17);
    return {v, v, v};
}

// A switched-off STN panel is a dark, slightly green grey, unlike any level it can show.
Rgb panel_off_colour() { return {0x1c, 0x24, 0x1c}; }

std::vector<Rgb> panel_rgb(const PanelPicture& picture, int scale)
{
    const int w = kPanelWidth * scale;
    std::vector<Rgb> out(size_t(w) * size_t(kPanelHeight * scale));
    for (int y = 0; y < kPanelHeight * scale; ++y)
        for (int x = 0; x < w; ++x)
            out[size_t(y) * size_t(w) + size_t(x)] =
                picture.on ? level_colour(picture.at(x / scale, y / scale)) : panel_off_colour();
    return out;
}

}  // namespace ev40
