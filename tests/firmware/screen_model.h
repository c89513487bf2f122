// Host-side picture of the frame buffer, to build the screen a test expects and compare it
// with the one the firmware drew. Pixels are 4-bit, two a byte, the even x in the high nibble.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"
#include "../support/arm_code.h"

namespace ev40::screen {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kRowBytes = kWidth / 2;
constexpr uint32_t kSize = kRowBytes * kHeight;
constexpr uint8_t kWhite = 0x0;
constexpr uint8_t kBlack = 0xf;
// For strings and images handed to calls.
using arm_code::kScratch;

struct Screen {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize, 0);

    uint8_t pixel(int x, int y) const
    {
        const uint8_t b = bytes[y * kRowBytes + x / 2];
        return x % 2 ? b & 0xf : b >> 4;
    }
    // Pixels off the screen are dropped, as the firmware's drawing drops them.
    void set(int x, int y, uint8_t c)
    {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
        uint8_t& b = bytes[y * kRowBytes + x / 2];
        b = x % 2 ? uint8_t((b & 0xf0) | (c & 0xf)) : uint8_t((b & 0x0f) | (c << 4));
    }
    void fill(uint8_t c) { bytes.assign(kSize, uint8_t(c << 4 | c)); }
    void rect(int x0, int y0, int x1, int y1, uint8_t c)  // inclusive corners
    {
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) set(x, y, c);
    }
    // Text as the firmware's 8 x 16 cells draw it: glyph pixels in c, the rest of the cell white.
    void text(int x, int y, uint8_t c, const std::string& s, const std::vector<uint8_t>& font, int scale = 1)
    {
        for (unsigned char ch : s) {
            for (int r = 0; r < 16 * scale; r++)
                for (int k = 0; k < 8 * scale; k++) {
                    const bool on = font[ch * 16 + r / scale] & (0x80 >> (k / scale));
                    set(x + k, y + r, on ? c : kWhite);
                }
            x += 8 * scale;
        }
    }
    bool operator==(const Screen& other) const { return bytes == other.bytes; }
};

inline Screen read(const Board& board)
{
    return Screen{board.read_bytes(board.symbol("lcd_buffer"), kSize)};
}

inline void write(Board& board, const Screen& s) { board.write_bytes(board.symbol("lcd_buffer"), s.bytes); }

inline std::vector<uint8_t> font(const Board& board) { return board.read_bytes(board.symbol("font"), 4096); }

// Puts a zero-terminated copy of s into scratch memory and returns its address.
inline uint32_t put_string(Board& board, const std::string& s, uint32_t at = kScratch)
{
    std::vector<uint8_t> bytes(s.begin(), s.end());
    bytes.push_back(0);
    board.write_bytes(at, bytes);
    return at;
}

// Pixels that differ, with the first few listed, for a readable failure.
inline std::string diff(const Screen& expected, const Screen& actual)
{
    int count = 0;
    std::string first;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            if (expected.pixel(x, y) != actual.pixel(x, y)) {
                if (count++ < 8)
                    first += " (" + std::to_string(x) + "," + std::to_string(y) + "): expected " +
                             std::to_string(expected.pixel(x, y)) + " got " + std::to_string(actual.pixel(x, y));
            }
    return count ? std::to_string(count) + " pixels differ:" + first : "";
}

}  // namespace ev40::screen
