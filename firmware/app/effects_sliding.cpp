// Sliding effects: the photo arrives one byte column or one row per step, by copying, by
// shifting the screen (push), its old part (reveal) or its new part (cover).
#include "effects.h"

#include "album.h"
#include "effect_steps.h"
#include "shift.h"

extern "C" void efectoNulo(uint8 *photo, uint8 /*sense*/)
{
    lcd_putPhoto(photo);
}

// The whole screen moves with the sense; the next photo line enters at the opposite edge.
extern "C" void efectoEmpuje(uint8 *photo, uint8 sense)
{
    if (sense > DOWN)
        return;
    const SenseAxis a = sense_axis(sense);
    const int16 entry = a.toward_low ? a.last : 0;
    run_paused_steps(a.last + 1, a.vertical ? 2 : 4, [&](int16 k) {
        lcd_shift(sense, NO_EFECTO, 0);
        copy_line(a.vertical, photo, entry, a.toward_low ? k : a.last - k);
    });
}

// Nothing moves: each step replaces one line in place, starting at the edge named by sense.
extern "C" void efectoBarrido(uint8 *photo, uint8 sense)
{
    if (sense > DOWN)
        return;
    const SenseAxis a = sense_axis(sense);
    run_paused_steps(a.last + 1, a.vertical ? 4 : 5, [&](int16 k) {
        const int16 line = a.toward_low ? k : a.last - k;
        copy_line(a.vertical, photo, line, line);
    });
}

// The old part slides out toward the sense edge, one line shorter each step, uncovering the
// photo in place; the last old line is replaced without a pause.
extern "C" void efectoRevelado(uint8 *photo, uint8 sense)
{
    if (sense > DOWN)
        return;
    const SenseAxis a = sense_axis(sense);
    run_paused_steps(a.last, a.vertical ? 3 : 6, [&](int16 k) {
        const int16 line = a.toward_low ? a.last - k : k;
        lcd_shift(sense, REVELADO, uint8(a.last - k));
        copy_line(a.vertical, photo, line, line);
    });
    const int16 final_line = a.toward_low ? 0 : a.last;
    copy_line(a.vertical, photo, final_line, final_line);
}

// The photo slides in from the edge opposite to sense over the old picture, which stays: each
// step writes the next photo line at the entry edge, then shifts the new part one line on.
extern "C" void efectoCobertura(uint8 *photo, uint8 sense)
{
    if (sense > DOWN)
        return;
    const SenseAxis a = sense_axis(sense);
    const int16 entry = a.toward_low ? a.last : 0;
    run_paused_steps(a.last, a.vertical ? 3 : 6, [&](int16 k) {
        copy_line(a.vertical, photo, entry, a.toward_low ? k : a.last - k);
        lcd_shift(sense, COBERTURA, uint8(k + 1));
    });
    copy_line(a.vertical, photo, entry, entry);
}
