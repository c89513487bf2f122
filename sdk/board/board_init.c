// Start-up of a program on the S3CEV40: from the state the board's loader leaves (the watchdog
// running, every interrupt masked, the PLL not programmed: MCLK is the 8 MHz crystal) to the one
// the board-support library assumes, then the C library's own start-up. _start (start.S) calls
// it before main.
#include <stdint.h>
#include <stdlib.h>

#include "board.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "uart.h"

// (56 + 8) x 8 MHz / ((2 + 2) x 2^1) = 64 MHz, the clock the library's constant settings assume
#define PLL_64MHZ ((56 << PLLCON_MDIV_SHIFT) | (2 << PLLCON_PDIV_SHIFT) | (1 << PLLCON_SDIV_SHIFT))
#define MCLK_64MHZ 64000000
#define ALL_CLOCKS_ON                                                                                     \
    (CLKCON_TIMER_MASK | CLKCON_ZDMA_MASK | CLKCON_SIO_MASK | CLKCON_LCD_MASK | CLKCON_BDMA_MASK |        \
     CLKCON_UART0_MASK | CLKCON_UART1_MASK | CLKCON_GPIO_MASK | CLKCON_RTC_MASK | CLKCON_ADC_MASK |       \
     CLKCON_IIC_MASK | CLKCON_IIS_MASK)
#define LEDS (PDATB_PB9_MASK | PDATB_PB10_MASK)

#define PSR_IRQ_DISABLE 0x80
#define STR_(x) #x
#define STR(x) STR_(x)

uint32 mclk = CLKIN;

// In .data, not .bss: it must read false before bss_clear, whatever the memory held.
static int board_ready __attribute__((section(".data.board_ready")));

// The ROM gives IRQ mode 256 bytes of stack, too few for handlers in C.
static uint64_t irq_stack[IRQ_STACK_SIZE / sizeof(uint64_t)];

extern char __bss_start__[], __bss_end__[];
void __libc_init_array(void);
void __libc_fini_array(void);
void irq_dispatch(void);  // irq_dispatch.S

// __libc_init_array calls them; the constructors are all in .init_array.
void _init(void) {}
void _fini(void) {}

// The loader zero-fills .bss, the board's own loading of a raw binary does not.
static void bss_clear(void)
{
    for (char *p = __bss_start__; p < __bss_end__; p++)
        *p = 0;
}

static void clocks_init(void)
{
    LOCKTIME = LOCKTIME_LTIME_CNT_MASK;  // the longest PLL lock time
    PLLCON = PLL_64MHZ;
    CLKCON = ALL_CLOCKS_ON;
    mclk = MCLK_64MHZ;
}

// PB9 and PB10 drive the LEDs, lit while low: outputs, driven high first.
static void leds_init(void)
{
    PDATB |= LEDS;
    PCONB &= ~(PCONB_PB9_MASK | PCONB_PB10_MASK);
}

static void irq_stack_init(void)
{
    asm volatile("mrs r0, cpsr\n\t"
                 "bic r1, r0, #0x1f\n\t"
                 "orr r1, r1, #" STR(IRQMODE) "\n\t"
                 "msr cpsr_c, r1\n\t"
                 "mov sp, %0\n\t"
                 "msr cpsr_c, r0"
                 :
                 : "r"(irq_stack + sizeof irq_stack / sizeof irq_stack[0])
                 : "r0", "r1", "memory");
}

static void irq_enable(void)
{
    uint32 psr;
    asm volatile("mrs %0, cpsr" : "=r"(psr));
    asm volatile("msr cpsr_c, %0" : : "r"(psr & ~PSR_IRQ_DISABLE) : "memory");
}

// Every source an IRQ, still masked; every IRQ through the dispatcher (non-vectored mode), FIQ off.
static void interrupts_init(void)
{
    INTMOD = 0;
    pISR_IRQ = (uint32)irq_dispatch;
    EXTINTPND = EXTINTPND_EINT4_MASK | EXTINTPND_EINT5_MASK | EXTINTPND_EINT6_MASK | EXTINTPND_EINT7_MASK;
    I_ISPC = ~0u;
    INTCON = (INTCON_V_NON_VECTORED << INTCON_V_SHIFT) | (INTCON_I_ENABLED << INTCON_I_SHIFT) |
             (INTCON_F_DISABLED << INTCON_F_SHIFT);
    irq_stack_init();
    irq_enable();
}

// The C library's start-up: constructors now, destructors at exit().
static void libc_init(void)
{
    __libc_init_array();
    atexit(__libc_fini_array);
}

void board_init(void)
{
    if (board_ready)
        return;  // a main that begins with board_init() finds the board up already
    WTCON = 0;     // first: from reset it bites after 8.45 s at 8 MHz
    INTMSK = ~0u;  // every source and the global bit
    bss_clear();
    clocks_init();
    leds_init();
    interrupts_init();
    uart0_init();
    board_ready = 1;
    libc_init();
}
