// Numbers as text for the console and the screen, built backwards from the terminator at
// the end of the caller's buffer.
#ifndef NUMBER_TEXT_H
#define NUMBER_TEXT_H

#include "common_types.h"

// Decimal, in at most 12 characters. Negative values are worked on as they are, so
// -2147483648 needs no special case.
static inline char *int_to_text(int32 i, char (&buf)[12])
{
    char *p = &buf[11];
    *p = '\0';
    if (i >= 0) {
        do {
            *--p = (char)('0' + i % 10);
            i /= 10;
        } while (i != 0);
    } else {
        do {
            *--p = (char)('0' - i % 10);
            i /= 10;
        } while (i != 0);
        *--p = '-';
    }
    return p;
}

// Lower-case hexadecimal, without prefix or leading zeros, in 9 characters.
static inline char *hex_to_text(uint32 i, char (&buf)[9])
{
    char *p = &buf[8];
    *p = '\0';
    do {
        const uint8 d = i & 0xf;
        *--p = (char)(d <= 9 ? '0' + d : 'a' + d - 10);
        i >>= 4;
    } while (i != 0);
    return p;
}

#endif
