// LCD controller in its 16-grey-level mode, fetching the frame buffer by its own DMA.
#include "lcd.h"

#include "common_types.h"
#include "lcd_internal.h"
#include "power.h"
#include "s3c44b0x.h"

uint8 lcd_buffer[LCD_BUFFER_SIZE] __attribute__((aligned(4), section(".lcdbuffer")));

static uint8 state;

// Controller settings for the 320 x 240, 4-bit single-scan panel at MCLK = 64 MHz.
#define LCD_PCOND 0xaaaau     // all port D pins to the controller
#define LCD_PUPD 0xffu        // port D pull-ups off
#define LCD_DITHMODE 0x12210u
// 80 transfers of four pixels a line, 240 lines, no blank time
#define LCD_LCDCON2 ((79u << LCDCON2_HOZVAL_SHIFT) | (239u << LCDCON2_LINEVAL_SHIFT))
// 80 half-words a line, none skipped
#define LCD_LCDSADDR3 (80u << LCDSADDR3_PAGEWIDTH_SHIFT)
// VCLK = MCLK / 56, output off
#define LCD_LCDCON1 ((28u << LCDCON1_CLKVAL_SHIFT) | (LCDCON1_DISMODE_SINGLE4 << LCDCON1_DISMODE_SHIFT))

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
    LCDSADDR1 = (LCDSADDR1_MODESEL_GREY16 << LCDSADDR1_MODESEL_SHIFT) | (start >> 1);
    LCDSADDR2 = LCDSADDR2_BSWP_MASK | ((end >> 1) & LCDSADDR2_LCDBASEL_MASK);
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
    LCDCON1 |= LCDCON1_ENVID_MASK;
    state = ON;
}

void lcd_off(void)
{
    LCDCON1 &= ~LCDCON1_ENVID_MASK;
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
