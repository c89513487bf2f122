// In-place moves of the frame buffer by one byte column or one row.
#ifndef SHIFT_H
#define SHIFT_H

#include "common_types.h"

// Which part of the screen moves.
#define NO_EFECTO 0 // the whole screen
#define REVELADO 1  // the cantidad columns or rows next to the edge the content moves toward
#define COBERTURA 2 // the cantidad columns or rows next to the opposite edge

extern "C" {

// sense LEFT, RIGHT, UP or DOWN; any other sense does nothing. cantidad counts byte columns
// (1 to 159) or rows (1 to 239) in REVELADO and COBERTURA and is ignored otherwise; outside
// that range nothing moves.
void lcd_shift(uint8 sense, uint8 efecto, uint8 cantidad);

}

#endif
