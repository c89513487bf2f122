// The board's one-digit 7-segment display, behind a write-only byte latch.
#ifndef SEGS_H
#define SEGS_H

#include "common_types.h"

// All segments dark (the latch is active low).
#define SEGS_OFF 0xff

#ifdef __cplusplus
extern "C" {
#endif

// Latch patterns of the hexadecimal digits 0 to F; the decimal point is never lit.
extern const uint8 hex2segs[16];

// Gives PB6 its nGCS1 function (the latch's bank select) and blanks the display.
void segs_init(void);
void segs_off(void);
// Shows the digit n & 0xf.
void segs_putchar(uint8 n);
// The digit shown (0 to 15), or SEGS_OFF while blank.
uint8 segs_status(void);
#ifdef __cplusplus
}
#endif

#endif
