// Resistive touch panel over the LCD, read through the converter: calibration at start-up,
// positions in screen pixels (x 0 to 319 from the left, y 0 to 239 from the top).
#ifndef TS_H
#define TS_H

#include "common_types.h"

#define TS_OK 1
#define TS_TIMEOUT 0xfe
#define TS_FAILURE 0xff

// Calibration tolerance in pixels, and half the arm length of the check cross.
#define PX_ERROR 5

#ifdef __cplusplus
extern "C" {
#endif
void ts_init(void);
void ts_on(void);
void ts_off(void);
uint8 ts_status(void);
uint8 ts_pressed(void);
// Wait with no time limit for a touch; return its position once the pen has been lifted.
void ts_getpos(uint16 *x, uint16 *y);
// As ts_getpos, and how long the panel was pressed, in milliseconds.
void ts_getpostime(uint16 *x, uint16 *y, uint16 *ms);
// As ts_getpos, but give up ms milliseconds (1 to 6553) after the call: TS_OK or TS_TIMEOUT.
uint8 ts_timeout_getpos(uint16 *x, uint16 *y, uint16 ms);
void ts_open(void (*isr)(void));
void ts_close(void);
#ifdef __cplusplus
}
#endif

#endif
