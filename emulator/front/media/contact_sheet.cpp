/*
 * Lays half-size panel pictures out on one page in memory and writes it as a PNG. A picture's
 * index alone fixes its cell: the remainder by the column count gives the column, the quotient the
 * row.
 */
#include "front/media/contact_sheet.h"

#include <algorithm>

#include "front/media/png_file.h"

namespace ev40 {

namespace {
constexpr int kThumbWidth = kPanelWidth / 2;
constexpr int kThumbHeight = kPanelHeight / 2;
constexpr int kGap = 8;
constexpr Rgb kPaper{0x40, 0x40, 0x48};

// The mean of each 2 x 2 block, so the greys survive the halving.
Rgb half_size_pixel(const PanelPicture& p, int x, int y)
{
    if (!p.on) return panel_off_colour();
    // Red alone is enough, as level_colour returns equal channels. Two white and two black pixels
    // give 510 / 4 = 127.
    int sum = 0;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) sum += level_colour(p.at(2 * x + dx, 2 * y + dy)).r;
    const uint8_t v = uint8_t(sum / 4);
    return {v, v, v};
}
}  // namespace

void write_contact_sheet(const std::string& path, const std::vector<PanelPicture>& pictures)
{
    // At least one cell, so an empty list gives a blank page instead of a division by zero below.
    const int n = int(std::max<size_t>(pictures.size(), 1));
    const int columns = std::min(n, kSheetColumns);
    // Rounded up: 7 pictures in 6 columns need (7 + 5) / 6 = 2 rows.
    const int rows = (n + columns - 1) / columns;
    const int width = kGap + columns * (kThumbWidth + kGap);
    const int height = kGap + rows * (kThumbHeight + kGap);
    std::vector<Rgb> page(size_t(width) * size_t(height), kPaper);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const int left = kGap + int(i) % columns * (kThumbWidth + kGap);
        const int top = kGap + int(i) / columns * (kThumbHeight + kGap);
        for (int y = 0; y < kThumbHeight; ++y)
            for (int x = 0; x < kThumbWidth; ++x)
                page[size_t(top + y) * size_t(width) + size_t(left + x)] = half_size_pixel(pictures[i], x, y);
    }
    write_png(path, width, height, page);
}

}  // namespace ev40
