// Time on the PWM timers: calibrated busy-wait delays, timer-3 delays, a stopwatch and a
// polled time-out (ticks of 0.1 ms, 16 bits), and a timer-0 interrupt with a caller's handler.
#ifndef TIMERS_H
#define TIMERS_H

#include "common_types.h"

// Modes of timer0_open_ms.
#define TIMER_ONE_SHOT 0
#define TIMER_INTERVAL 1

#ifdef __cplusplus
extern "C" {
#endif

// Resets all six timers and calibrates the software delays against timer 3.
void timers_init(void);

void sw_delay_ms(uint16 n);
void sw_delay_s(uint16 n);

void timer3_delay_ms(uint16 n);
void timer3_delay_s(uint16 n);

// Stopwatch: ticks of 0.1 ms since timer3_start, saturating at 65535.
void timer3_start(void);
uint16 timer3_stop(void);

// Time-out of n ticks of 0.1 ms, polled with timer3_timeout (TRUE once run out).
void timer3_start_timeout(uint16 n);
uint16 timer3_timeout(void);

// isr is an interrupt handler entered through pISR_TIMER0.
void timer0_open_tick(void (*isr)(void), uint16 tps);
void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode);
void timer0_close(void);
#ifdef __cplusplus
}
#endif

#endif
