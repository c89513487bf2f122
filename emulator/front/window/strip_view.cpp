/*
 * Paints recorded level changes as one waveform row per signal. draw_strip fixes the time window
 * once from the strip's clock and stacks rows down the area, and draw_row maps each pixel column
 * to a slice of that window. A row's changes are consumed in a single forward pass, so they must
 * be in ascending time order.
 */
#include "front/window/strip_view.h"

#include <algorithm>

namespace ev40 {

namespace {
constexpr SDL_Color kTrace{0x60, 0xe0, 0x70, 0xff};
constexpr SDL_Color kUnknown{0xc0, 0x40, 0x40, 0xff};
constexpr SDL_Color kGrid{0x3c, 0x3c, 0x46, 0xff};

void colour(SDL_Renderer* r, SDL_Color c) { SDL_SetRenderDrawColor(r, c.r, c.g, c.b, c.a); }

void draw_row(SDL_Renderer* r, const SignalStrip::Row& row, SDL_Rect wave, uint64_t from_ps, uint64_t span_ps)
{
    const int high = wave.y + 2, low = wave.y + wave.h - 3;
    // A change exactly at from_ps is already in force, so the search is for the first later one;
    // the one before it, or row.before when there is none, gives the level at the left edge.
    auto next = std::upper_bound(row.changes.begin(), row.changes.end(), from_ps,
                                 [](uint64_t ps, const std::pair<uint64_t, Level>& c) { return ps < c.first; });
    Level level = next == row.changes.begin() ? row.before : std::prev(next)->second;
    for (int x = 0; x < wave.w; ++x) {
        // Each column's end is worked out from the whole span, so rounding does not add up: with a
        // span of 1000 and 100 columns, column 0 ends at from_ps + 10 and column 99 at from_ps +
        // 1000.
        const uint64_t until = from_ps + span_ps * uint64_t(x + 1) / uint64_t(wave.w);
        bool changed = false;
        for (; next != row.changes.end() && next->first <= until; ++next) {
            level = next->second;
            changed = true;
        }
        const int px = wave.x + x;
        if (changed) {
            colour(r, kTrace);
            SDL_RenderDrawLine(r, px, high, px, low);
        } else if (level == Level::Unknown) {
            colour(r, kUnknown);
            SDL_RenderDrawLine(r, px, high + 3, px, low - 3);
        } else {
            colour(r, kTrace);
            SDL_RenderDrawPoint(r, px, level == Level::High ? high : low);
        }
    }
}
}  // namespace

void draw_strip(SDL_Renderer* renderer, const SignalStrip& strip, SDL_Rect area, uint64_t span_ps, const StripText& text)
{
    const uint64_t now = strip.now_ps();
    // Early in a run the window starts at 0, as the unsigned subtraction would wrap.
    const uint64_t from = now > span_ps ? now - span_ps : 0;
    int y = area.y;
    for (const SignalStrip::Row& row : strip.rows()) {
        // A row that would not fit whole is left out, with those after it.
        if (y + kStripRowHeight > area.y + area.h) break;
        text(area.x, y + 3, row.name);
        const SDL_Rect wave{area.x + kStripNameWidth, y, area.w - kStripNameWidth, kStripRowHeight};
        colour(renderer, kGrid);
        SDL_RenderDrawLine(renderer, wave.x, y + kStripRowHeight - 1, wave.x + wave.w - 1, y + kStripRowHeight - 1);
        draw_row(renderer, row, wave, from, span_ps);
        y += kStripRowHeight;
    }
}

}  // namespace ev40
