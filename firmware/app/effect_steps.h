// Step patterns shared by the transition effects: whole-line copies from the photo to the
// same or another place on the screen, the geometry of a sense, and the paused step loop.
#ifndef EFFECT_STEPS_H
#define EFFECT_STEPS_H

#include "album.h"
#include "blits.h"
#include "common_types.h"
#include "lcd.h"
#include "timers.h"

// Photo column xPhoto, all rows, to screen column xLcd.
inline void copy_column(uint8 *photo, int16 xLcd, int16 xPhoto)
{
    lcd_putColumn(xLcd, photo, xPhoto, 0, LCD_ROWS);
}

// Photo row yPhoto, all 160 bytes, to screen row yLcd.
inline void copy_row(uint8 *photo, int16 yLcd, int16 yPhoto)
{
    lcd_putRow(yLcd, photo, yPhoto, 0, LCD_COLS);
}

// A whole row (vertical axis) or a whole byte column (horizontal axis).
inline void copy_line(bool vertical, uint8 *photo, int16 dst, int16 src)
{
    if (vertical)
        copy_row(photo, dst, src);
    else
        copy_column(photo, dst, src);
}

// Geometry of a direction LEFT, RIGHT, UP or DOWN: the axis it runs along, whether the content
// moves toward index 0 (LEFT, UP) or toward the last index, and that last index (159 or 239).
struct SenseAxis {
    bool vertical;
    bool toward_low;
    int16 last;
};

inline SenseAxis sense_axis(uint8 sense)
{
    const bool vertical = sense == UP || sense == DOWN;
    return SenseAxis{vertical, sense == LEFT || sense == UP,
                     int16(vertical ? LCD_ROWS - 1 : LCD_COLS - 1)};
}

// Runs step(0) .. step(steps - 1), each followed by a pause of `pause` ms.
template <typename Step>
inline void run_paused_steps(int16 steps, uint16 pause, Step step)
{
    for (int16 k = 0; k < steps; k++) {
        step(k);
        sw_delay_ms(pause);
    }
}

#endif
