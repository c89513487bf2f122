// LCD controller and frame buffer: 320 x 240 pixels, 4 bits per pixel, two pixels a byte.
#ifndef LCD_H
#define LCD_H

#include "common_types.h"

#define LCD_WIDTH 320
#define LCD_HEIGHT 240
#define LCD_ROWS 240
#define LCD_COLS 160
#define LCD_BUFFER_SIZE (LCD_ROWS * LCD_COLS)

#define WHITE 0x0
#define LIGHTGRAY 0x5
#define DARKGRAY 0xa
#define BLACK 0xf

extern "C" {
extern uint8 lcd_buffer[LCD_BUFFER_SIZE];
}

#endif
