// The signal strip (front/run/signal_strip.h) drawn in the window: a row a signal, its name at
// the left and its level over the last `span_ps` of virtual time, the present at the right
// edge; a pixel in which the signal changed is a full-height line, an unknown level a band.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <string>

#include "front/run/signal_strip.h"

namespace ev40 {

constexpr int kStripRowHeight = 18;
constexpr int kStripNameWidth = 70;

using StripText = std::function<void(int x, int y, const std::string& text)>;

void draw_strip(SDL_Renderer* renderer, const SignalStrip& strip, SDL_Rect area, uint64_t span_ps, const StripText& text);

}  // namespace ev40
