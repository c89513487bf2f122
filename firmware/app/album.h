// The slideshow's data: photos in the frame buffer's own format, packs, the album, the BMP
// images the loader leaves in SDRAM, and the sense codes passed to the effects.
#ifndef ALBUM_H
#define ALBUM_H

#include "common_types.h"
#include "lcd.h"
#include "s3cev40_board.h"

#define MAX_PHOTOS 40

// Direction of an effect (the content moves toward it); NO_APPLY for effects without one.
#define LEFT 0
#define RIGHT 1
#define UP 2
#define DOWN 3
#define NO_APPLY 4
// Orientation of the bar, comb and split effects.
#define HORIZONTAL 0
#define VERTICAL 2

// 4-bit BMP files placed by the loader before main starts, where the board header says.
#define ARBOL ((uint8 *)ARBOL_ADDRESS)             // 320 x 240
#define PICACHU ((uint8 *)PICACHU_ADDRESS)         // 320 x 240
#define MINIARBOL ((uint8 *)MINIARBOL_ADDRESS)     // 128 x 96
#define MINIPICACHU ((uint8 *)MINIPICACHU_ADDRESS) // 128 x 96

// A transition: brings photo onto the screen from whatever it shows; never writes photo.
typedef void (*pf_t)(uint8 *photo, uint8 sense);

typedef struct {
    uint8 photo[LCD_BUFFER_SIZE];
    pf_t effect;
    uint8 sense;
    uint8 secs;
} pack_t;

typedef struct {
    uint8 numPacks;
    pack_t pack[MAX_PHOTOS];
} album_t;

extern "C" {

// Converts a 320 x 240 BMP into a photo; every byte of photo is overwritten.
void lcd_bmp2photo(uint8 *bmp, uint8 *photo);
// Draws an xsize x ysize BMP with its top-left corner at byte column x / 2, row y.
void lcd_putBmp(uint8 *bmp, uint16 x, uint16 y, uint16 xsize, uint16 ysize);

}

#include "blits.h"
#include "shift.h"

#endif
