// Drawing on the frame buffer: lines, frames, 8 x 16 text at two sizes, numbers, wallpaper.
#include "common_types.h"
#include "font8x16.h"
#include "lcd.h"
#include "lcd_internal.h"

// LCD_PUTPIXEL drops pixels off the screen (text runs past the right edge easily: the
// touch-screen prompts do). Coordinates are 32 bits wide here so that x + k never wraps back
// onto the screen.
static inline void draw_pixel(uint32 x, uint32 y, uint8 color)
{
    LCD_PUTPIXEL(x, y, color);
}

extern "C" {

void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width)
{
    for (uint32 line = 0; line < width; line++) {
        for (uint32 x = xleft; x <= xright; x++) {
            draw_pixel(x, y + line, color);
        }
    }
}

void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width)
{
    for (uint32 line = 0; line < width; line++) {
        for (uint32 y = yup; y <= ydown; y++) {
            draw_pixel(x + line, y, color);
        }
    }
}

void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width)
{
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
    const uint8 *glyph = &font[(uint8)ch * FONT_HEIGHT];
    for (uint32 row = 0; row < FONT_HEIGHT; row++) {
        for (uint32 col = 0; col < FONT_WIDTH; col++) {
            const bool set = glyph[row] & (0x80 >> col);
            draw_pixel(x + col, y + row, set ? color : WHITE);
        }
    }
}

void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch)
{
    const uint8 *glyph = &font[(uint8)ch * FONT_HEIGHT];
    for (uint32 row = 0; row < 2 * FONT_HEIGHT; row++) {
        for (uint32 col = 0; col < 2 * FONT_WIDTH; col++) {
            const bool set = glyph[row / 2] & (0x80 >> (col / 2));
            draw_pixel(x + col, y + row, set ? color : WHITE);
        }
    }
}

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

// Decimal text of i, built backwards from the terminator in the last of 12 characters.
// Negative values are worked on as they are, so -2147483648 needs no special case.
static char *int_to_text(int32 i, char (&buf)[12])
{
    char *p = &buf[11];
    *p = '\0';
    if (i >= 0) {
        do {
            *--p = (char)('0' + i % 10);
            i /= 10;
        } while (i != 0);
    } else {
        do {
            *--p = (char)('0' - i % 10);
            i /= 10;
        } while (i != 0);
        *--p = '-';
    }
    return p;
}

// Lower-case hexadecimal text of i, without prefix or leading zeros, in 9 characters.
static char *hex_to_text(uint32 i, char (&buf)[9])
{
    char *p = &buf[8];
    *p = '\0';
    do {
        const uint8 d = i & 0xf;
        *--p = (char)(d <= 9 ? '0' + d : 'a' + d - 10);
        i >>= 4;
    } while (i != 0);
    return p;
}

extern "C" {

void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i)
{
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
    static char buf[9];
    lcd_puts(x, y, color, hex_to_text(i, buf));
}

void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i)
{
    static char buf[9];
    lcd_puts_x2(x, y, color, hex_to_text(i, buf));
}

// The BMP stores its bottom row first and indexes 0 as black: rows are turned upside down
// and every byte complemented. Only the pixel-data offset of the header is read, byte by
// byte, so the image needs no alignment.
void lcd_putWallpaper(uint8 *bmp)
{
    const uint32 offset = bmp[10] | (bmp[11] << 8) | (bmp[12] << 16) | ((uint32)bmp[13] << 24);
    const uint8 *data = bmp + offset;
    for (uint32 ySrc = 0; ySrc < LCD_ROWS; ySrc++) {
        uint8 *dst = &lcd_buffer[(LCD_ROWS - 1 - ySrc) * LCD_COLS];
        const uint8 *src = &data[ySrc * LCD_COLS];
        for (uint32 x = 0; x < LCD_COLS; x++) {
            dst[x] = (uint8)~src[x];
        }
    }
}

}  // extern "C"
