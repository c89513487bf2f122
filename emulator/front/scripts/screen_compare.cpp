#include "front/scripts/screen_compare.h"

namespace ev40 {

namespace {
constexpr Rgb kDifference{255, 0, 0};

// Half as bright: red stays the only saturated colour in the picture.
Rgb dimmed(Rgb c) { return {uint8_t(c.r / 2), uint8_t(c.g / 2), uint8_t(c.b / 2)}; }
}  // namespace

ScreenComparison compare_screen(const std::vector<Rgb>& panel, const RgbPicture& golden)
{
    ScreenComparison out;
    out.diff.resize(panel.size());
    for (size_t i = 0; i < panel.size(); ++i) {
        const bool same = i < golden.pixels.size() && golden.pixels[i] == panel[i];
        out.differing += same ? 0 : 1;
        out.diff[i] = same ? dimmed(panel[i]) : kDifference;
    }
    return out;
}

}  // namespace ev40
