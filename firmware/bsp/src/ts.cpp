// Touch panel: plate scanning through the converter, calibration, position reads.
#include "ts.h"

#include "adc.h"
#include "common_types.h"
#include "lcd.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

// PDATE drive patterns of the plates on PE7..PE4: the pins driven high.
#define PLATES_X (PDATE_PE5_MASK | PDATE_PE6_MASK)
#define PLATES_Y (PDATE_PE4_MASK | PDATE_PE7_MASK)
#define PLATES_STANDBY (PDATE_PE4_MASK | PDATE_PE5_MASK | PDATE_PE7_MASK)

#define PEN_DOWN_LINE PDATG_PG2_MASK  // 0 while the panel is pressed

static uint8 state;
// Raw readings of the two corners: X grows to the right, Y grows upwards.
static uint16 Vxmin, Vxmax, Vymin, Vymax;

extern "C" {

// Private, but kept out of line and under their own names for the debugger.
static void ts_calibrate(void) __attribute__((noinline));
static void ts_scan(uint16 *Vx, uint16 *Vy) __attribute__((noinline));
static void ts_sample2coord(uint16 Vx, uint16 Vy, uint16 *x, uint16 *y) __attribute__((noinline));

static void ts_scan(uint16 *Vx, uint16 *Vy)
{
    PDATE = PLATES_X;
    *Vx = adc_getSample(ADC_AIN1);
    PDATE = PLATES_Y;
    *Vy = adc_getSample(ADC_AIN0);
    PDATE = PLATES_STANDBY;
    sw_delay_ms(1);
}

}  // extern "C"

// One axis of the mapping, num / den of the screen's size, at most size - 1. Equal
// calibration readings leave nothing to divide by: that axis then reads 0, it never traps.
static uint16 scale(int32 num, int32 den, int32 size)
{
    if (den == 0) {
        return 0;
    }
    const int32 p = num * size / den;
    return (uint16)(p > size - 1 ? size - 1 : p);
}

extern "C" {

static void ts_sample2coord(uint16 Vx, uint16 Vy, uint16 *x, uint16 *y)
{
    if (Vx < Vxmin) {
        *x = 0;
    } else if (Vx > Vxmax) {
        *x = LCD_WIDTH - 1;
    } else {
        *x = scale(Vx - Vxmin, Vxmax - Vxmin, LCD_WIDTH);
    }
    // Y grows upwards on the panel and downwards on the screen.
    if (Vy < Vymin) {
        *y = LCD_HEIGHT - 1;
    } else if (Vy > Vymax) {
        *y = 0;
    } else {
        *y = scale(Vymax - Vy, Vymax - Vymin, LCD_HEIGHT);
    }
}

}  // extern "C"

static bool pen_down(void)
{
    return !(PDATG & PEN_DOWN_LINE);
}

static void wait_pen_down(void)
{
    while (!pen_down()) {
    }
}

static void wait_pen_up(void)
{
    while (pen_down()) {
    }
}

// One complete touch: the raw readings taken TS_DOWN_DELAY ms after the pen went down,
// returned TS_UP_DELAY ms after it was lifted.
static void read_raw(uint16 *Vx, uint16 *Vy)
{
    wait_pen_down();
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(Vx, Vy);
    wait_pen_up();
    sw_delay_ms(TS_UP_DELAY);
}

static void draw_corner_mark(uint16 x, uint16 y, uint8 color)
{
    for (uint16 row = y; row < y + 4; row++) {
        lcd_draw_hline(x, x + 3, row, color, 1);
    }
}

static void draw_cross(uint8 color)
{
    lcd_draw_hline(160 - PX_ERROR, 160 + PX_ERROR, 120, color, 1);
    lcd_draw_vline(120 - PX_ERROR, 120 + PX_ERROR, 160, color, 1);
}

static bool near_centre(uint16 x, uint16 y)
{
    return x >= 160 - PX_ERROR && x <= 160 + PX_ERROR && y >= 120 - PX_ERROR && y <= 120 + PX_ERROR;
}

extern "C" {

void ts_getpos(uint16 *x, uint16 *y)
{
    uint16 Vx, Vy;
    wait_pen_down();
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(&Vx, &Vy);
    ts_sample2coord(Vx, Vy, x, y);
    wait_pen_up();
    sw_delay_ms(TS_UP_DELAY);
}

void ts_getpostime(uint16 *x, uint16 *y, uint16 *ms)
{
    uint16 Vx, Vy;
    wait_pen_down();
    timer3_start();
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(&Vx, &Vy);
    ts_sample2coord(Vx, Vy, x, y);
    wait_pen_up();
    *ms = timer3_stop() / 10;
    sw_delay_ms(TS_UP_DELAY);
}

// One time-out covers the whole call: the debounce wait and the scan count against it, and
// a touch still held when it expires ends in TS_TIMEOUT with the position it measured.
uint8 ts_timeout_getpos(uint16 *x, uint16 *y, uint16 ms)
{
    *x = 0;
    *y = 0;
    timer3_start_timeout((uint16)(ms * 10));
    while (!pen_down() && !timer3_timeout()) {
    }
    if (timer3_timeout()) {
        return TS_TIMEOUT;
    }
    uint16 Vx, Vy;
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(&Vx, &Vy);
    ts_sample2coord(Vx, Vy, x, y);
    while (pen_down() && !timer3_timeout()) {
    }
    if (timer3_timeout()) {
        return TS_TIMEOUT;
    }
    sw_delay_ms(TS_UP_DELAY);
    return TS_OK;
}

static void ts_calibrate(void)
{
    uint16 x, y;
    lcd_on();
    do {
        lcd_clear();
        lcd_puts(10, 200, BLACK, "Calibrando la pantalla tactil...");
        lcd_puts(10, 216, BLACK, "Pulse la esquina superior izquierda:");
        draw_corner_mark(0, 0, BLACK);
        read_raw(&Vxmin, &Vymax);
        draw_corner_mark(0, 0, WHITE);
        lcd_puts(304, 216, BLACK, "OK");

        lcd_puts(10, 216, BLACK, "Pulse la esquina inferior derecha:     ");
        draw_corner_mark(316, 236, BLACK);
        read_raw(&Vxmax, &Vymin);
        draw_corner_mark(316, 236, WHITE);
        lcd_puts(288, 216, BLACK, "OK");

        lcd_puts(10, 216, BLACK, "Pulse sobre la cruz:                  ");
        draw_cross(BLACK);
        ts_getpos(&x, &y);
        draw_cross(WHITE);
        lcd_puts(178, 216, BLACK, "OK");
    } while (!near_centre(x, y));
    lcd_clear();
    lcd_off();
}

void ts_init(void)
{
    CLKCON |= CLKCON_ADC_MASK | CLKCON_GPIO_MASK | CLKCON_BDMA_MASK;
    // PE4..PE7 outputs, without pull-ups: they drive the touch plates
    PCONE = (PCONE & ~(PCONE_PE4_MASK | PCONE_PE5_MASK | PCONE_PE6_MASK | PCONE_PE7_MASK)) |
            (PCONE_PE4_OUTPUT << PCONE_PE4_SHIFT) | (PCONE_PE5_OUTPUT << PCONE_PE5_SHIFT) |
            (PCONE_PE6_OUTPUT << PCONE_PE6_SHIFT) | (PCONE_PE7_OUTPUT << PCONE_PE7_SHIFT);
    PUPE |= PUPE_PE4_MASK | PUPE_PE5_MASK | PUPE_PE6_MASK | PUPE_PE7_MASK;
    PCONG |= PCONG_PG2_FUNCTION2 << PCONG_PG2_SHIFT;  // PG2 as EINT2, its level still in PDATG
    EXTINT = (EXTINT & ~EXTINT_EINT2_MASK) | (EXTINT_EINT2_FALLING << EXTINT_EINT2_SHIFT);
    timers_init();
    lcd_init();
    adc_init();
    PDATE = PLATES_STANDBY;
    sw_delay_ms(1);
    ts_on();
    ts_calibrate();
    ts_off();
}

void ts_on(void)
{
    adc_on();
    state = ON;
}

void ts_off(void)
{
    adc_off();
    state = OFF;
}

uint8 ts_status(void)
{
    return state;
}

uint8 ts_pressed(void)
{
    return pen_down() ? 1 : 0;
}

void ts_open(void (*isr)(void))
{
    pISR_TS = (uint32)isr;
    I_ISPC = BIT_TS;
    INTMSK &= ~(BIT_GLOBAL | BIT_TS);
}

void ts_close(void)
{
    INTMSK |= BIT_TS;
    pISR_TS = (uint32)isr_TS_dummy;
}

}  // extern "C"
