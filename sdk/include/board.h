// Start-up of a program on the S3CEV40, and the master clock it sets.
#ifndef BOARD_H
#define BOARD_H

#include "common_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The master clock in Hz: 8000000 (the crystal) as the board's loader leaves it, 64000000 from
// board_init on. The board-support library's timers read it; its UART, LCD and timer-0 settings
// assume 64 MHz.
extern uint32 mclk;

// Brings the board from the state its loader leaves to the one the board-support library
// assumes: watchdog off, .bss cleared, 64 MHz with every peripheral clocked, the LEDs' pins
// outputs (both off), interrupts through the dispatcher (below), UART0 ready for printf, then the
// C library's start-up (C++ constructors; destructors at exit). The program's entry, _start,
// calls it before main; a later call returns at once.
//
// Interrupts: every source stays masked until a driver unmasks it (timer0_open_tick, ts_open,
// or INTMSK by hand). Each comes through the dispatcher, which clears the source's request in
// I_ISPC and calls the plain function in its slot of the handler table (pISR_TIMER0, ...), in
// IRQ mode, interrupts masked, on a stack of IRQ_STACK_SIZE bytes. A handler of an external line
// (EINT4..7) clears its bit in EXTINTPND itself.
void board_init(void);

#define IRQ_STACK_SIZE 2048

#ifdef __cplusplus
}
#endif

#endif
