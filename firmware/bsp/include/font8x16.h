// 8 x 16 bitmap font of the LCD text routines: 256 glyphs indexed by the character's byte
// value, 16 bytes each, one byte per pixel row from the top, bit 7 the leftmost pixel.
#ifndef FONT8X16_H
#define FONT8X16_H

#include "common_types.h"

#define FONT_WIDTH 8
#define FONT_HEIGHT 16
#define FONT_SIZE (256 * FONT_HEIGHT)

#ifdef __cplusplus
extern "C" {
#endif
extern const uint8 font[FONT_SIZE];
#ifdef __cplusplus
}
#endif

#endif
