// Random bars and comb: the bars replace whole lines in a fixed scrambled order; the comb cuts
// the old picture into eight strips that slide out alternately in opposite directions.
#include "effects.h"

#include "album.h"
#include "blits.h"
#include "effect_steps.h"
#include "lcd.h"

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
