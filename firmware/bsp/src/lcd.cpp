// LCD controller in its 16-grey-level mode, fetching the frame buffer by its own DMA.
#include "lcd.h"

#include "common_types.h"
#include "lcd_internal.h"
#include "power.h"
#include "s3c44b0x.h"

uint8 lcd_buffer[LCD_BUFFER_SIZE] __attribute__((aligned(4), section(".lcdbuffer")));

static uint8 state;

#define LCDCON1_ENVID 0x1u

// Controller settings for the 320 x 240, 4-bit single-scan panel at MCLK = 64 MHz.
#define LCD_PCOND 0xaaaau     // all port D pins to the controller
#define LCD_PUPD 0xffu        // port D pull-ups off
#define LCD_DITHMODE 0x12210u
#define LCD_LCDCON2 0x13cefu  // LINEVAL 239, HOZVAL 79, LINEBLANK 0
#define LCD_MODESEL_16GREY 0x10000000u
#define LCD_BSWP 0x20000000u
#define LCD_HALFWORDS_21 0x1fffffu
#define LCD_LCDSADDR3 0x50u   // PAGEWIDTH 80 half-words, OFFSIZE 0
#define LCD_LCDCON1 0x1c020u  // CLKVAL 28, 4-bit single scan, output off

static void program_dither(void)
{
    DITHMODE = LCD_DITHMODE;
    DP1_2 = 0xa5a5;
    DP4_7 = 0xba5da65;
    DP3_5 = 0xa5a5f;
    DP2_3 = 0xd6b;
    DP5_7 = 0xeb7b5ed;
    DP3_4 = 0x7dbe;
    DP4_5 = 0x7ebdf;
    DP6_7 = 0x7fdfbfe;
    REDLUT = 0;
    GREENLUT = 0;
    BLUELUT = 0;
}

static void program_frame_addresses(void)
{
    const uint32 start = reinterpret_cast<uint32>(lcd_buffer);
    const uint32 end = start + LCD_BUFFER_SIZE;
    LCDSADDR1 = LCD_MODESEL_16GREY | (start >> 1);
    LCDSADDR2 = LCD_BSWP | ((end >> 1) & LCD_HALFWORDS_21);
    LCDSADDR3 = LCD_LCDSADDR3;
}

extern "C" {

void lcd_init(void)
{
    power_on(LCD);
    PCOND = LCD_PCOND;
    PUPD = LCD_PUPD;
    program_dither();
    LCDCON2 = LCD_LCDCON2;
    LCDCON3 = 0;
    program_frame_addresses();
    LCDCON1 = LCD_LCDCON1;
    lcd_off();
}

void lcd_on(void)
{
    LCDCON1 |= LCDCON1_ENVID;
    state = ON;
}

void lcd_off(void)
{
    LCDCON1 &= ~LCDCON1_ENVID;
    state = OFF;
}

uint8 lcd_status(void)
{
    return state;
}

void lcd_clear(void)
{
    // volatile: one byte store per pixel pair, not a library call the compiler might emit.
    volatile uint8 *cell = lcd_buffer;
    for (uint32 i = 0; i < LCD_BUFFER_SIZE; i++) {
        cell[i] = WHITE;
    }
}

void lcd_putpixel(uint16 x, uint16 y, uint8 c)
{
    LCD_PUTPIXEL(x, y, c);
}

// A pixel off the screen reads as WHITE.
uint8 lcd_getpixel(uint16 x, uint16 y)
{
    if (x >= LCD_WIDTH || y >= LCD_HEIGHT) {
        return WHITE;
    }
    const uint8 cell = lcd_buffer[x / 2 + y * (LCD_WIDTH / 2)];
    return (cell >> ((x % 2) ? 0 : 4)) & 0xF;
}

}
