// Split, square and flash effects: the photo is copied into place in a chosen order, or
// blended in through black; no screen content moves.
#include "effects.h"

#include "album.h"
#include "blits.h"
#include "effect_steps.h"
#include "lcd.h"
#include "timers.h"

// Senses 0 and 1 split by byte columns, 2 and 3 by rows; each step copies two lines in the
// given order and pauses 10 ms.
static void split(uint8 *photo, uint8 sense, bool outgoing)
{
    if (sense > DOWN)
        return;
    const SenseAxis a = sense_axis(sense);
    const int16 half = int16((a.last + 1) / 2);
    run_paused_steps(half, 10, [&](int16 k) {
        const int16 first = outgoing ? half + k : k;
        const int16 second = outgoing ? half - 1 - k : a.last - k;
        copy_line(a.vertical, photo, first, first);
        copy_line(a.vertical, photo, second, second);
    });
}

extern "C" void efectoDivisionEntrante(uint8 *photo, uint8 sense)
{
    split(photo, sense, false);
}

extern "C" void efectoDivisionSaliente(uint8 *photo, uint8 sense)
{
    split(photo, sense, true);
}

extern "C" void lcd_putSquare(uint8 *photo, uint8 x, uint8 y, uint8 xf, uint8 yf)
{
    const uint16 xEnd = uint16(xf + 1);
    const uint16 yEnd = uint16(yf + 1);
    lcd_putRow(y, photo, y, x, xEnd);
    sw_delay_ms(4);
    lcd_putRow(yf, photo, yf, x, xEnd);
    sw_delay_ms(4);
    lcd_putColumn(xf, photo, xf, y, yEnd);
    sw_delay_ms(1);
    lcd_putColumn(x, photo, x, y, yEnd);
    sw_delay_ms(1);
}

// The rectangle with top-left corner (x, y), symmetric about the centre of the screen.
static void centred_square(uint8 *photo, int16 x, int16 y)
{
    lcd_putSquare(photo, uint8(x), uint8(y), uint8(LCD_COLS - 1 - x), uint8(LCD_ROWS - 1 - y));
}

// One cycle of three rectangles; x advances by 2 and y by 3 in the direction d (+1 inward,
// -1 outward), in proportion to the 160 x 240 byte grid.
static void square_cycle(uint8 *photo, int16 &x, int16 &y, int16 d)
{
    centred_square(photo, x, y);
    x += d;
    y += d;
    centred_square(photo, x, y);
    y += d;
    centred_square(photo, x, y);
    x += d;
    y += d;
}

extern "C" void efectoCuadradoEntrante(uint8 *photo, uint8 /*sense*/)
{
    int16 x = 0;
    int16 y = 0;
    while (x <= 79 || y <= 119)
        square_cycle(photo, x, y, 1);
}

extern "C" void efectoCuadradoSaliente(uint8 *photo, uint8 /*sense*/)
{
    int16 x = 79;
    int16 y = 119;
    while (y >= 0)
        square_cycle(photo, x, y, -1);
}

// Masks of the four passes of each flash phase: 0x66, 0x99, 0xcc, 0xff.
static constexpr uint16 kFlashFirstAlpha = 0x66;
static constexpr uint16 kFlashAlphaStep = 0x33;

extern "C" void efectoFlash(uint8 *photo, uint8 /*sense*/)
{
    for (uint16 alpha = kFlashFirstAlpha; alpha <= 0xff; alpha += kFlashAlphaStep)
        for (uint16 i = 0; i < LCD_BUFFER_SIZE; i++)
            lcd_buffer[i] |= uint8(alpha);
    for (uint16 alpha = kFlashFirstAlpha; alpha <= 0xff; alpha += kFlashAlphaStep)
        for (uint16 i = 0; i < LCD_BUFFER_SIZE; i++)
            lcd_buffer[i] = uint8(photo[i] | uint8(~alpha));
}
