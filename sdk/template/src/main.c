// A first program for the S3CEV40: it prints on the console, calibrates the touch panel,
// draws on the LCD, marks where the pen touches, counts the seconds on the 7-segment digit from
// timer 0's interrupt and blinks LED1 while the pen is up. Touching END ends it: main returns,
// and the SDK's start-up, which brought the board up before main (board_init, board.h), passes
// the result to exit().
#include <stdio.h>

#include "board.h"
#include "lcd.h"
#include "s3c44b0x.h"
#include "segs.h"
#include "timers.h"
#include "ts.h"

#define BLINK_MS 500  // LED1 changes after this long without a touch

// The frame the pen draws in, and the END button inside it (screen pixels, edges included).
#define FRAME_LEFT 8
#define FRAME_TOP 88
#define FRAME_RIGHT 311
#define FRAME_BOTTOM 231
#define END_LEFT 248
#define END_TOP 196
#define END_RIGHT 303
#define END_BOTTOM 223
#define MARK 4  // half the arm of a mark

static uint8 seconds;

// Timer 0's interrupt, once a second. The start-up's dispatcher calls it as a plain function and
// has cleared the request already.
static void count_second(void)
{
    seconds = (seconds + 1) % 10;
    segs_putchar(seconds);
}

static int inside(uint16 x, uint16 y, uint16 left, uint16 top, uint16 right, uint16 bottom)
{
    return x >= left && x <= right && y >= top && y <= bottom;
}

static void draw_screen(void)
{
    lcd_clear();
    lcd_puts_x2(40, 8, BLACK, "Hello, S3CEV40!");
    lcd_puts(16, 48, BLACK, "Touch the frame to draw, END to end.");
    lcd_draw_box(FRAME_LEFT, FRAME_TOP, FRAME_RIGHT, FRAME_BOTTOM, BLACK, 1);
    lcd_draw_box(END_LEFT, END_TOP, END_RIGHT, END_BOTTOM, BLACK, 2);
    lcd_puts(END_LEFT + 16, END_TOP + 6, BLACK, "END");
}

// A cross at (x, y), kept inside the frame.
static void mark(uint16 x, uint16 y)
{
    if (x < FRAME_LEFT + MARK + 1)
        x = FRAME_LEFT + MARK + 1;
    if (x > FRAME_RIGHT - MARK - 1)
        x = FRAME_RIGHT - MARK - 1;
    if (y < FRAME_TOP + MARK + 1)
        y = FRAME_TOP + MARK + 1;
    if (y > FRAME_BOTTOM - MARK - 1)
        y = FRAME_BOTTOM - MARK - 1;
    lcd_draw_hline(x - MARK, x + MARK, y, BLACK, 1);
    lcd_draw_vline(y - MARK, y + MARK, x, BLACK, 1);
}

static void show_position(uint16 x, uint16 y)
{
    char text[40];
    snprintf(text, sizeof text, "pen at %3u, %3u", (unsigned)x, (unsigned)y);
    lcd_puts(16, 64, BLACK, text);
    printf("pen at %u, %u\n", (unsigned)x, (unsigned)y);
}

int main(void)
{
    printf("Hello from the S3CEV40, at %u MHz\n", (unsigned)(mclk / 1000000));

    segs_init();
    puts("Calibration: touch the top-left mark, the bottom-right mark, then the cross");
    ts_init();  // the touch panel's calibration dialogue; it leaves the LCD and the panel off
    lcd_on();
    ts_on();
    draw_screen();
    segs_putchar(seconds);
    timer0_open_tick(count_second, 1);
    puts("Touch the frame to draw, END to end");

    for (;;) {
        uint16 x, y;
        if (ts_timeout_getpos(&x, &y, BLINK_MS) != TS_OK) {
            PDATB ^= PDATB_PB9_MASK;
            continue;
        }
        if (inside(x, y, END_LEFT, END_TOP, END_RIGHT, END_BOTTOM))
            break;
        if (inside(x, y, FRAME_LEFT, FRAME_TOP, FRAME_RIGHT, FRAME_BOTTOM))
            mark(x, y);
        show_position(x, y);
    }

    timer0_close();
    puts("Bye");
    return 0;
}
