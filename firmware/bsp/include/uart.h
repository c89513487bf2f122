// UART0 as a polled text console: 115200 baud, 8 data bits, no parity, one stop bit.
#ifndef UART_H
#define UART_H

#include "common_types.h"

// Room a buffer passed to uart0_gets must have: the longest line kept plus its terminator.
#define UART0_LINE_SIZE 256

#ifdef __cplusplus
extern "C" {
#endif

void uart0_init(void);

void uart0_putchar(char ch);
char uart0_getchar(void);

void uart0_puts(const char *s);
void uart0_putint(int32 i);
// Lower-case hexadecimal, no prefix, no leading zeros.
void uart0_puthex(uint32 i);

// Reads one line up to its line feed into s (UART0_LINE_SIZE bytes): the line feed is not
// stored, a terminating zero is. Characters beyond the first UART0_LINE_SIZE - 1 are read and
// dropped, so a long line never runs past the buffer.
void uart0_gets(char *s);
int32 uart0_getint(void);
uint32 uart0_gethex(void);
#ifdef __cplusplus
}
#endif

#endif
