// In-place shift inside one strip of the comb effect, by ZDMA0: one transfer per row, each
// copy starting at the end of its range that lies on the destination side. Strips across the
// rows move like the screen shift, limited to their rows.
#include "effects.h"

#include "album.h"
#include "common_types.h"
#include "lcd.h"
#include "shift.h"
#include "zdma_copy.h"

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
        shift_rows_left(LCD_COLS - 1, cantidad, ini, fin);
        break;
    case RIGHT:
        shift_rows_right(LCD_COLS - 1, cantidad, ini, fin);
        break;
    case UP:
        comb_up(cantidad, ini, fin);
        break;
    default:
        comb_down(cantidad, ini, fin);
        break;
    }
}
