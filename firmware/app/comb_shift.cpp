// In-place shift inside one strip of the comb effect, by ZDMA0: one transfer per row, each
// copy starting at the end of its range that lies on the destination side.
#include "effects.h"

#include "album.h"
#include "common_types.h"
#include "lcd.h"
#include "zdma_copy.h"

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
