// In-place frame-buffer shifts by ZDMA0. Each copy starts at the end of its range that lies
// on the destination side, so every byte receives the value its source held before the call.
#include "shift.h"

#include "album.h"
#include "common_types.h"
#include "lcd.h"
#include "zdma_copy.h"

void shift_rows_left(uint8 s, uint8 n, uint8 y0, uint8 y1)
{
    for (int16 y = y0; y < y1; y++) {
        uint8 *row = lcd_buffer + y * LCD_COLS;
        zdma_copy(row + LCD_COLS - s, row + LCD_COLS - 1 - s, n, ZDMA_ASCENDING);
    }
}

void shift_rows_right(uint8 s, uint8 n, uint8 y0, uint8 y1)
{
    for (int16 y = int16(y1 - 1); y >= y0; y--) {
        uint8 *row = lcd_buffer + y * LCD_COLS;
        zdma_copy(row + s - 1, row + s, n, ZDMA_DESCENDING);
    }
}

static void shift_up(uint8 s, uint8 n)
{
    zdma_copy(lcd_buffer + LCD_COLS * (LCD_ROWS - s), lcd_buffer + LCD_COLS * (LCD_ROWS - 1 - s),
              LCD_COLS * n, ZDMA_ASCENDING);
}

static void shift_down(uint8 s, uint8 n)
{
    zdma_copy(lcd_buffer + LCD_COLS * s - 1, lcd_buffer + LCD_COLS * (s + 1) - 1, LCD_COLS * n,
              ZDMA_DESCENDING);
}

extern "C" {

void lcd_shift(uint8 sense, uint8 efecto, uint8 cantidad)
{
    if (sense > DOWN) {
        return;
    }
    const bool horizontal = sense == LEFT || sense == RIGHT;
    const uint8 last = horizontal ? LCD_COLS - 1 : LCD_ROWS - 1;
    uint8 s;
    uint8 n;
    switch (efecto) {
    case REVELADO:
        s = last;
        n = cantidad;
        break;
    case COBERTURA:
        s = cantidad;
        n = cantidad;
        break;
    default:
        s = last;
        n = last;
        break;
    }
    // A zero amount, or one beyond the edge, would address bytes outside the rows or the buffer.
    if (n == 0 || n > last) {
        return;
    }
    switch (sense) {
    case LEFT:
        shift_rows_left(s, n, 0, LCD_ROWS);
        break;
    case RIGHT:
        shift_rows_right(s, n, 0, LCD_ROWS);
        break;
    case UP:
        shift_up(s, n);
        break;
    default:
        shift_down(s, n);
        break;
    }
}

}
