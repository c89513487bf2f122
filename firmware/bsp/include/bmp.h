// Reading the 4-bit BMP files of the pictures: shared by the wallpaper and the photo import.
#ifndef BMP_H
#define BMP_H

#include "common_types.h"
#include "lcd.h"

// Offset of the pixel data, little-endian at byte 10, read byte by byte: the file may lie
// at any alignment.
static inline uint32 bmp_pixel_offset(const uint8 *bmp)
{
    return bmp[10] | (bmp[11] << 8) | (static_cast<uint32>(bmp[12]) << 16) |
           (static_cast<uint32>(bmp[13]) << 24);
}

// A whole-screen picture into a frame-sized buffer. The BMP stores its bottom row first and
// indexes 0 as black: rows are turned upside down and every byte complemented.
static inline void bmp_to_frame(const uint8 *bmp, uint8 *frame)
{
    const uint8 *pixels = bmp + bmp_pixel_offset(bmp);
    for (uint32 ySrc = 0; ySrc < LCD_ROWS; ySrc++) {
        const uint8 *src = pixels + ySrc * LCD_COLS;
        uint8 *dst = frame + (LCD_ROWS - 1 - ySrc) * LCD_COLS;
        for (uint32 x = 0; x < LCD_COLS; x++) {
            dst[x] = ~src[x];
        }
    }
}

#endif
