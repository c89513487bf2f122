// Transition effects of the album: each brings a photo onto the screen from whatever it shows.
// Every effect is a pf_t: it reads its photo only, and for each sense it accepts it returns with
// lcd_buffer equal to the photo; senses it does not accept leave the screen untouched.
#ifndef EFFECTS_H
#define EFFECTS_H

#include "common_types.h"

extern "C" {

// Sliding effects: one byte column or row per step.
void efectoNulo(uint8 *photo, uint8 sense);
void efectoEmpuje(uint8 *photo, uint8 sense);
void efectoBarrido(uint8 *photo, uint8 sense);
void efectoRevelado(uint8 *photo, uint8 sense);
void efectoCobertura(uint8 *photo, uint8 sense);

// Split, square and flash effects: the photo is copied into place, nothing moves.
void efectoDivisionEntrante(uint8 *photo, uint8 sense);
void efectoDivisionSaliente(uint8 *photo, uint8 sense);
void efectoCuadradoEntrante(uint8 *photo, uint8 sense);
void efectoCuadradoSaliente(uint8 *photo, uint8 sense);
void efectoFlash(uint8 *photo, uint8 sense);

// Outline of the rectangle of byte columns x..xf and rows y..yf (inclusive) from the photo to
// the same place on the screen: top, bottom, right, left edge, each followed by its pause.
void lcd_putSquare(uint8 *photo, uint8 x, uint8 y, uint8 xf, uint8 yf);

// Bars and comb effects.
void efectoBarras(uint8 *photo, uint8 sense);
void efectoPeine(uint8 *photo, uint8 sense);

// Shift inside one comb strip. LEFT/RIGHT: in rows ini..fin-1, bytes 1..cantidad move one byte
// left, or bytes 159-cantidad..158 one byte right. UP/DOWN: in byte columns ini..fin-1, rows
// 1..cantidad-1 move one row up, or rows 240-cantidad..238 one row down. Arguments outside
// that range (ini >= fin, a row or column off the screen, cantidad 0 or beyond 159/239) move
// nothing, so no byte outside lcd_buffer is ever written.
void lcd_shift_peine(uint8 sense, uint8 cantidad, uint8 ini, uint8 fin);

// Orders of the random bars: permutations of the rows 0..239 and of the byte columns 0..159.
extern const uint8 random_barras_h[240];
extern const uint8 random_barras_v[160];

}

#endif
