// LCD controller and frame buffer.
#include "common_types.h"
#include "lcd.h"

uint8 lcd_buffer[LCD_BUFFER_SIZE] __attribute__((aligned(4), section(".lcdbuffer")));
