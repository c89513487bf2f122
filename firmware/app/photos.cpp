// BMP import: 4-bit rows stored bottom-up, indices complemented into grey levels.
#include "album.h"
#include "bmp.h"
#include "common_types.h"
#include "lcd.h"

extern "C" {

void lcd_bmp2photo(uint8 *bmp, uint8 *photo)
{
    bmp_to_frame(bmp, photo);
}

// Rows or bytes that would fall off the screen are skipped, so that a picture partly off the
// screen never writes outside its own rows or outside lcd_buffer.
void lcd_putBmp(uint8 *bmp, uint16 x, uint16 y, uint16 xsize, uint16 ysize)
{
    const uint8 *pixels = bmp + bmp_pixel_offset(bmp);
    const uint32 col = x / 2;
    const uint32 room = col < LCD_COLS ? LCD_COLS - col : 0;
    const uint32 visible = xsize / 2u < room ? xsize / 2u : room;
    for (uint32 ySrc = 0; ySrc < ysize; ySrc++) {
        const uint32 yDst = ysize - 1 - ySrc + y;
        if (yDst >= LCD_ROWS) {
            continue;
        }
        const uint8 *src = pixels + (ySrc * xsize) / 2;
        uint8 *dst = lcd_buffer + yDst * LCD_COLS + col;
        for (uint32 xSrc = 0; xSrc < visible; xSrc++) {
            dst[xSrc] = ~src[xSrc];
        }
    }
}

}
