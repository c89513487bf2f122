// In-place moves of the frame buffer by one byte column or one row.
#ifndef SHIFT_H
#define SHIFT_H

#include "common_types.h"

// Which part of the screen moves.
#define NO_EFECTO 0 // the whole screen
#define REVELADO 1  // the cantidad columns or rows next to the edge the content moves toward
#define COBERTURA 2 // the cantidad columns or rows next to the opposite edge

// Rows y0..y1-1 of the frame buffer, each by one byte. s is the anchor of the moved range, n
// the number of bytes that move, n <= s: to the left bytes 160-s..160-s+n-1 (top row first),
// to the right bytes s-n..s-1 (bottom row first). Shared by the screen shift and the comb.
void shift_rows_left(uint8 s, uint8 n, uint8 y0, uint8 y1);
void shift_rows_right(uint8 s, uint8 n, uint8 y0, uint8 y1);

extern "C" {

// sense LEFT, RIGHT, UP or DOWN; any other sense does nothing. cantidad counts byte columns
// (1 to 159) or rows (1 to 239) in REVELADO and COBERTURA and is ignored otherwise; outside
// that range nothing moves.
void lcd_shift(uint8 sense, uint8 efecto, uint8 cantidad);

}

#endif
