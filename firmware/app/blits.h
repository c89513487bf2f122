// Copies of photo content into the frame buffer: one byte column, one row, the whole photo.
// Ranges are half-open: ini is the first element copied, fin the first one not copied.
#ifndef BLITS_H
#define BLITS_H

#include "common_types.h"

extern "C" {

// Rows ini..fin-1 of byte column xPhoto of photo to byte column xLcd of the screen.
void lcd_putColumn(uint16 xLcd, uint8 *photo, uint16 xPhoto, uint16 ini, uint16 fin);
// Byte columns ini..fin-1 of row yPhoto of photo to the same columns of screen row yLcd.
void lcd_putRow(uint16 yLcd, uint8 *photo, uint16 yPhoto, uint16 ini, uint16 fin);
// The whole photo to the screen.
void lcd_putPhoto(uint8 *photo);

}

#endif
