// Drawing on the frame buffer: lines, frames, 8 x 16 text at two sizes, numbers, wallpaper.
#include "bmp.h"
#include "common_types.h"
#include "font8x16.h"
#include "lcd.h"
#include "lcd_internal.h"
#include "number_text.h"

extern "C" {

// Both ends are drawn, and extra width grows downward from y. With xleft beyond xright nothing is
// drawn. The 32-bit counter lets the loop end even when xright is 65535.
void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width)
{
    for (uint32 line = 0; line < width; line++) {
        for (uint32 x = xleft; x <= xright; x++) {
            LCD_PUTPIXEL(x, y + line, color);
        }
    }
}

// Counterpart of lcd_draw_hline: both ends included, extra width growing to the right of x.
void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width)
{
    for (uint32 line = 0; line < width; line++) {
        for (uint32 y = yup; y <= ydown; y++) {
            LCD_PUTPIXEL(x + line, y, color);
        }
    }
}

void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width)
{
    // Each pass draws a one-pixel frame and then moves all four sides inward, so the outer size
    // stays as given: sides 10 and 20 with width 3 end at 12 and 18.
    for (uint16 pass = 0; pass < width; pass++) {
        lcd_draw_hline(xleft, xright, yup, color, 1);
        lcd_draw_hline(xleft, xright, ydown, color, 1);
        lcd_draw_vline(yup, ydown, xleft, color, 1);
        lcd_draw_vline(yup, ydown, xright, color, 1);
        xleft++;
        yup++;
        xright--;
        ydown--;
    }
}

void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch)
{
    // The cast keeps codes above 127 from becoming negative indices where char is signed. 'A' (65)
    // starts at byte 1040.
    const uint8 *glyph = &font[(uint8)ch * FONT_HEIGHT];
    for (uint32 row = 0; row < FONT_HEIGHT; row++) {
        for (uint32 col = 0; col < FONT_WIDTH; col++) {
            const bool set = glyph[row] & (0x80 >> col);
            // Clear bits are painted WHITE too, so new text replaces whatever its cell held.
            LCD_PUTPIXEL(x + col, y + row, set ? color : WHITE);
        }
    }
}

void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch)
{
    const uint8 *glyph = &font[(uint8)ch * FONT_HEIGHT];
    for (uint32 row = 0; row < 2 * FONT_HEIGHT; row++) {
        for (uint32 col = 0; col < 2 * FONT_WIDTH; col++) {
            // Halving both counters turns each font pixel into a 2 x 2 block: columns 4 and 5 both
            // test bit 0x20.
            const bool set = glyph[row / 2] & (0x80 >> (col / 2));
            LCD_PUTPIXEL(x + col, y + row, set ? color : WHITE);
        }
    }
}

// There is no wrapping, and control characters such as a line feed are drawn as glyphs.
void lcd_puts(uint16 x, uint16 y, uint8 color, const char *s)
{
    for (; *s; s++, x += FONT_WIDTH) {
        lcd_putchar(x, y, color, *s);
    }
}

void lcd_puts_x2(uint16 x, uint16 y, uint8 color, const char *s)
{
    for (; *s; s++, x += 2 * FONT_WIDTH) {
        lcd_putchar_x2(x, y, color, *s);
    }
}

}  // extern "C"

extern "C" {

void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i)
{
    // Fits the longest value, "-2147483648": 11 characters and the terminator.
    static char buf[12];
    lcd_puts(x, y, color, int_to_text(i, buf));
}

void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i)
{
    static char buf[12];
    lcd_puts_x2(x, y, color, int_to_text(i, buf));
}

void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i)
{
    // Eight digits for 32 bits, plus the terminator.
    static char buf[9];
    lcd_puts(x, y, color, hex_to_text(i, buf));
}

void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i)
{
    static char buf[9];
    lcd_puts_x2(x, y, color, hex_to_text(i, buf));
}

void lcd_putWallpaper(uint8 *bmp)
{
    bmp_to_frame(bmp, lcd_buffer);
}

}  // extern "C"
