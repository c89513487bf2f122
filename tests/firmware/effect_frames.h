// Frame-buffer pictures for the effect tests: pseudo-random pictures and the line copies and
// moves with which expected intermediate screens are described.
#pragma once

#include <cstdint>
#include <vector>

#include "effect_probes.h"

namespace ev40 {

inline constexpr int kCols = 160;
inline constexpr int kRows = 240;

// Bytes of a xorshift sequence: rows and columns of two pictures of different seeds differ.
inline Frame random_frame(uint32_t seed)
{
    Frame f(kLcdBufferSize);
    uint32_t s = seed * 2654435761u + 1;
    for (auto& b : f) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = uint8_t(s >> 24);
    }
    return f;
}

inline uint8_t& at(Frame& f, int col, int row) { return f[size_t(row * kCols + col)]; }
inline uint8_t at(const Frame& f, int col, int row) { return f[size_t(row * kCols + col)]; }

// Column `dst` of rows [r0, r1) of `to` takes column `src` of `from`.
inline void put_col(Frame& to, int dst, const Frame& from, int src, int r0 = 0, int r1 = kRows)
{
    for (int y = r0; y < r1; y++) at(to, dst, y) = at(from, src, y);
}

// Bytes [c0, c1) of row `dst` of `to` take those of row `src` of `from`.
inline void put_row(Frame& to, int dst, const Frame& from, int src, int c0 = 0, int c1 = kCols)
{
    for (int x = c0; x < c1; x++) at(to, x, dst) = at(from, x, src);
}

}  // namespace ev40
