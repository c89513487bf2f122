// Random bars and comb: the bars replace whole lines in a fixed scrambled order; the comb cuts
// the old picture into eight strips that slide out alternately in opposite directions.
#include "effects.h"

#include "album.h"
#include "blits.h"
#include "effect_steps.h"
#include "lcd.h"
#include "zdma_copy.h"

#define COMB_STRIPS 8

extern "C" void efectoBarras(uint8 *photo, uint8 sense)
{
    if (sense == HORIZONTAL) {
        run_paused_steps(LCD_ROWS, 4, [&](int16 i) {
            const uint8 r = random_barras_h[i];
            copy_row(photo, r, r);
        });
    } else if (sense == VERTICAL) {
        run_paused_steps(LCD_COLS, 2, [&](int16 i) {
            const uint8 c = random_barras_v[i];
            copy_column(photo, c, c);
        });
    }
}

// Strip rows ini..fin-1: bytes 1..cantidad of each row one byte left, top row first.
static void comb_left(uint8 cantidad, uint8 ini, uint8 fin)
{
    for (int16 y = ini; y < fin; y++) {
        uint8 *row = lcd_buffer + y * LCD_COLS;
        zdma_copy(row + 1, row, cantidad, ZDMA_ASCENDING);
    }
}

// Strip rows ini..fin-1: bytes 159-cantidad..158 of each row one byte right, bottom row first.
static void comb_right(uint8 cantidad, uint8 ini, uint8 fin)
{
    for (int16 y = int16(fin - 1); y >= ini; y--) {
        uint8 *row_end = lcd_buffer + (y + 1) * LCD_COLS;
        zdma_copy(row_end - 2, row_end - 1, cantidad, ZDMA_DESCENDING);
    }
}

// Strip columns ini..fin-1: rows 1..cantidad-1 one row up, from the top down.
static void comb_up(uint8 cantidad, uint8 ini, uint8 fin)
{
    for (int16 y = 0; y < cantidad - 1; y++) {
        uint8 *row = lcd_buffer + y * LCD_COLS + ini;
        zdma_copy(row + LCD_COLS, row, uint32(fin - ini), ZDMA_ASCENDING);
    }
}

// Strip columns ini..fin-1: rows 240-cantidad..238 one row down, from the bottom up.
static void comb_down(uint8 cantidad, uint8 ini, uint8 fin)
{
    for (int16 y = LCD_ROWS - 1; y > LCD_ROWS - cantidad; y--) {
        uint8 *row = lcd_buffer + y * LCD_COLS + ini;
        zdma_copy(row - LCD_COLS, row, uint32(fin - ini), ZDMA_ASCENDING);
    }
}

extern "C" void lcd_shift_peine(uint8 sense, uint8 cantidad, uint8 ini, uint8 fin)
{
    if (sense > DOWN)
        return;
    const bool horizontal = sense == LEFT || sense == RIGHT;
    // Strip bounds across the move, the most that may move along it: anything else would
    // address bytes outside the rows or outside lcd_buffer.
    const uint16 across = horizontal ? LCD_ROWS : LCD_COLS;
    const uint16 along = horizontal ? LCD_COLS - 1 : LCD_ROWS - 1;
    if (ini >= fin || fin > across || cantidad == 0 || cantidad > along)
        return;
    switch (sense) {
    case LEFT:
        comb_left(cantidad, ini, fin);
        break;
    case RIGHT:
        comb_right(cantidad, ini, fin);
        break;
    case UP:
        comb_up(cantidad, ini, fin);
        break;
    default:
        comb_down(cantidad, ini, fin);
        break;
    }
}

// Rows ini..fin-1 of photo column `line` (horizontal comb), or bytes ini..fin-1 of photo row
// `line` (vertical comb), to the same place on the screen.
static void copy_segment(bool vertical, uint8 *photo, uint16 line, uint16 ini, uint16 fin)
{
    if (vertical)
        lcd_putRow(line, photo, line, ini, fin);
    else
        lcd_putColumn(line, photo, line, ini, fin);
}

// Each step moves every strip one line on, even strips toward the last line and odd strips
// toward line 0, then uncovers the photo line each strip left behind; no pauses.
extern "C" void efectoPeine(uint8 *photo, uint8 sense)
{
    if (sense != HORIZONTAL && sense != VERTICAL)
        return;
    const bool vertical = sense == VERTICAL;
    const uint16 last = vertical ? LCD_ROWS - 1 : LCD_COLS - 1;
    const uint16 strip = (vertical ? LCD_COLS : LCD_ROWS) / COMB_STRIPS;
    const uint8 even_sense = vertical ? DOWN : RIGHT;
    const uint8 odd_sense = vertical ? UP : LEFT;
    for (uint16 c = last; c >= 1; c--) {
        for (uint16 i = 0; i < COMB_STRIPS; i++) {
            const uint16 ini = uint16(i * strip);
            const uint16 fin = uint16(ini + strip);
            const bool even = i % 2 == 0;
            lcd_shift_peine(even ? even_sense : odd_sense, uint8(c), uint8(ini), uint8(fin));
            copy_segment(vertical, photo, even ? uint16(last - c) : c, ini, fin);
        }
    }
    copy_line(vertical, photo, 0, 0);
    copy_line(vertical, photo, int16(last), int16(last));
}
