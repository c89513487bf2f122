// Column copies by the processor; row and photo copies by ZDMA0.
#include "blits.h"

#include "common_types.h"
#include "lcd.h"
#include "zdma_copy.h"

extern "C" {

// Out-of-range indices are dropped or the range cut to the screen, so that no byte outside
// the column's own place in lcd_buffer is written.
void lcd_putColumn(uint16 xLcd, uint8 *photo, uint16 xPhoto, uint16 ini, uint16 fin)
{
    if (xLcd >= LCD_COLS || xPhoto >= LCD_COLS) {
        return;
    }
    if (fin > LCD_ROWS) {
        fin = LCD_ROWS;
    }
    if (ini >= fin) {
        return;
    }
    for (int16 y = ini; y < fin; y++) {
        lcd_buffer[y * LCD_COLS + xLcd] = photo[y * LCD_COLS + xPhoto];
    }
}

void lcd_putRow(uint16 yLcd, uint8 *photo, uint16 yPhoto, uint16 ini, uint16 fin)
{
    if (yLcd >= LCD_ROWS || yPhoto >= LCD_ROWS) {
        return;
    }
    if (fin > LCD_COLS) {
        fin = LCD_COLS;
    }
    if (ini >= fin) {
        return;
    }
    zdma_copy(photo + yPhoto * LCD_COLS + ini, lcd_buffer + yLcd * LCD_COLS + ini, fin - ini,
              ZDMA_ASCENDING);
}

void lcd_putPhoto(uint8 *photo)
{
    zdma_copy(photo, lcd_buffer, LCD_BUFFER_SIZE, ZDMA_ASCENDING);
}

}
