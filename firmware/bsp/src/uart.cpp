// UART0 console, polled: every call waits on the FIFO status, no interrupt is used.
#include "uart.h"

#include "common_conf.h"
#include "number_text.h"
#include "power.h"
#include "s3c44b0x.h"
#include "system.h"

#define LINE_FEED '\n'

// A bit lasts 16 x (UBRDIV0 + 1) MCLK cycles: the divisor is MCLK / (16 x baud) - 1, rounded to
// the nearest, 34 at the 64 MHz of start-up (a rate 0.8 % slow). A constant: uart0_init does not
// look at mclk.
#define UART0_DIVISOR ((MCLK_START_UP + 8 * UART0_BAUD_RATE) / (16 * UART0_BAUD_RATE) - 1)

extern "C" void uart0_init(void)
{
    power_on(UART0);
    // PE1 = TxD0, PE2 = RxD0, their pull-ups off
    PCONE = (PCONE & ~(PCONE_PE1_MASK | PCONE_PE2_MASK)) | (PCONE_PE1_FUNCTION1 << PCONE_PE1_SHIFT) |
            (PCONE_PE2_FUNCTION1 << PCONE_PE2_SHIFT);
    PUPE |= PUPE_PE1_MASK | PUPE_PE2_MASK;
    // FIFOs on, neither reset, both trigger levels 0
    UFCON0 = UFCON0_FIFO_EN_MASK | (UFCON0_RX_TRIG_BYTES4 << UFCON0_RX_TRIG_SHIFT) |
             (UFCON0_TX_TRIG_EMPTY << UFCON0_TX_TRIG_SHIFT);
    UMCON0 = 0;  // no automatic flow control, RTS inactive
    // 8 data bits, one stop bit; parity 0: none; infra-red off
    ULCON0 = (ULCON0_WL_BITS8 << ULCON0_WL_SHIFT) | (ULCON0_STB_ONE << ULCON0_STB_SHIFT);
    UBRDIV0 = UART0_DIVISOR;
    // receive and transmit by interrupt or polling; no break, no loop-back, no error or time-out interrupt
    UCON0 = (UCON0_RX_MODE_INT_POLL << UCON0_RX_MODE_SHIFT) | (UCON0_TX_MODE_INT_POLL << UCON0_TX_MODE_SHIFT);
}

extern "C" void uart0_putchar(char ch)
{
    while (UFSTAT0 & UFSTAT0_TX_FULL_MASK)
        ;
    UTXH0 = ch;
}

extern "C" char uart0_getchar(void)
{
    while ((UFSTAT0 & UFSTAT0_RX_COUNT_MASK) == 0)
        ;
    return URXH0;
}

extern "C" void uart0_puts(const char *s)
{
    for (; *s != '\0'; s++)
        uart0_putchar(*s);
}

extern "C" void uart0_putint(int32 i)
{
    char buf[12];
    uart0_puts(int_to_text(i, buf));
}

extern "C" void uart0_puthex(uint32 i)
{
    char buf[9];
    uart0_puts(hex_to_text(i, buf));
}

extern "C" void uart0_gets(char *s)
{
    char *last = s + UART0_LINE_SIZE - 1;  // room for the terminator
    char ch;

    while ((ch = uart0_getchar()) != LINE_FEED) {
        if (s < last)
            *s++ = ch;
    }
    *s = '\0';
}

extern "C" int32 uart0_getint(void)
{
    char line[UART0_LINE_SIZE];
    const char *p = line;
    bool negative = false;
    uint32 acc = 0;  // unsigned: the wrap-around of long inputs is defined

    uart0_gets(line);
    if (*p == '-') {
        negative = true;
        p++;
    }
    // Nothing is rejected: any character is folded in as its code minus '0'.
    for (; *p != '\0'; p++)
        acc = acc * 10 + uint32(*p - '0');
    if (negative)
        acc = -acc;
    return int32(acc);
}

static uint32 hex_value(char c)
{
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return uint32(c - '0');
}

extern "C" uint32 uart0_gethex(void)
{
    char line[UART0_LINE_SIZE];
    uint32 acc = 0;

    uart0_gets(line);
    for (const char *p = line; *p != '\0'; p++)
        acc = acc * 16 + hex_value(*p);
    return acc;
}
