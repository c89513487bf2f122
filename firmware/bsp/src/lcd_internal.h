// Pixel primitive shared by the LCD module's own sources.
#ifndef LCD_INTERNAL_H
#define LCD_INTERNAL_H

#include "common_types.h"
#include "lcd.h"

// One read-modify-write of the pixel's byte. The colour is not masked: with an odd x its
// upper bits reach the left pixel, with an even x they fall off the byte. A pixel off the
// screen is dropped, since its byte would lie in the next row or beyond the frame buffer
// (text runs past the right edge easily: the touch-screen prompts do). Coordinates are 32
// bits wide so that x + k never wraps back onto the screen.
static inline void lcd_write_pixel(uint32 x, uint32 y, uint8 c)
{
    if (x >= LCD_WIDTH || y >= LCD_HEIGHT) {
        return;
    }
    uint8 &cell = lcd_buffer[x / 2 + y * (LCD_WIDTH / 2)];
    cell = (cell & ~(0xF0u >> ((x % 2) * 4))) | (c << ((1 - x % 2) * 4));
}

#define LCD_PUTPIXEL(x, y, c) lcd_write_pixel((x), (y), (c))

#endif
