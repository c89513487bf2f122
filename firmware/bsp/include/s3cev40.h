// The Embest S3CEV40 board: memory map, stack tops, processor modes, the handler table
// shared with the resident ROM program, interrupt-controller bits and board delays. The
// numbers come from the board's description, through the generated s3cev40_board.h.
#ifndef S3CEV40_H
#define S3CEV40_H

#include "s3cev40_board.h"

#define CPU "S3C44B0X"
// CLKIN, the crystal's frequency in Hz, is the board header's.

// Memory map: ROM_START_ADDRESS and ROM_END_ADDRESS, SDRAM_START_ADDRESS and SDRAM_END_ADDRESS
// are the board header's.
#define ROM_SIZE (ROM_END_ADDRESS - ROM_START_ADDRESS + 1)

#define RAM_START_ADDRESS SDRAM_START_ADDRESS
#define RAM_END_ADDRESS SDRAM_END_ADDRESS
#define RAM_SIZE (RAM_END_ADDRESS - RAM_START_ADDRESS + 1)

// Byte latch of the 7-segment display, in bank 1 (nGCS1 on PB6); write only.
#define SEGS (*(volatile unsigned char *)SEGS_ADDRESS)

// The tops of the full-descending stacks the ROM program sets up for each mode, USRSTACK,
// SVCSTACK, UNDSTACK, ABTSTACK, IRQSTACK and FIQSTACK, are the board header's.

// Processor modes: the low five bits of the status register.
#define USRMODE 0x10
#define FIQMODE 0x11
#define IRQMODE 0x12
#define SVCMODE 0x13
#define ABTMODE 0x17
#define UNDMODE 0x1b
#define SYSMODE 0x1f

// Handler table: the ROM program jumps through these slots. Exceptions first, then one
// slot per interrupt source in the order of the controller's bits; the board header numbers
// them (SLOT_RESET, SLOT_ADC, ...).
#define ISR_SLOT(n) (*(volatile unsigned int *)ISR_SLOT_ADDRESS(n))

#define pISR_RESET ISR_SLOT(SLOT_RESET)
#define pISR_UNDEF ISR_SLOT(SLOT_UNDEF)
#define pISR_SWI ISR_SLOT(SLOT_SWI)
#define pISR_PABORT ISR_SLOT(SLOT_PABORT)
#define pISR_DABORT ISR_SLOT(SLOT_DABORT)
// slot 5 has no name: the reserved vector
#define pISR_IRQ ISR_SLOT(SLOT_IRQ)
#define pISR_FIQ ISR_SLOT(SLOT_FIQ)
#define pISR_ADC ISR_SLOT(SLOT_ADC)
#define pISR_RTC ISR_SLOT(SLOT_RTC)
#define pISR_UTXD1 ISR_SLOT(SLOT_UTXD1)
#define pISR_UTXD0 ISR_SLOT(SLOT_UTXD0)
#define pISR_SIO ISR_SLOT(SLOT_SIO)
#define pISR_IIC ISR_SLOT(SLOT_IIC)
#define pISR_URXD1 ISR_SLOT(SLOT_URXD1)
#define pISR_URXD0 ISR_SLOT(SLOT_URXD0)
#define pISR_TIMER5 ISR_SLOT(SLOT_TIMER5)
#define pISR_TIMER4 ISR_SLOT(SLOT_TIMER4)
#define pISR_TIMER3 ISR_SLOT(SLOT_TIMER3)
#define pISR_TIMER2 ISR_SLOT(SLOT_TIMER2)
#define pISR_TIMER1 ISR_SLOT(SLOT_TIMER1)
#define pISR_TIMER0 ISR_SLOT(SLOT_TIMER0)
#define pISR_UERR01 ISR_SLOT(SLOT_UERR01)
#define pISR_WDT ISR_SLOT(SLOT_WDT)
#define pISR_BDMA1 ISR_SLOT(SLOT_BDMA1)
#define pISR_BDMA0 ISR_SLOT(SLOT_BDMA0)
#define pISR_ZDMA1 ISR_SLOT(SLOT_ZDMA1)
#define pISR_ZDMA0 ISR_SLOT(SLOT_ZDMA0)
#define pISR_TICK ISR_SLOT(SLOT_TICK)
#define pISR_PB ISR_SLOT(SLOT_PB)             // EINT4..7, push buttons
#define pISR_ETHERNET ISR_SLOT(SLOT_ETHERNET) // EINT3
#define pISR_TS ISR_SLOT(SLOT_TS)             // EINT2, touch screen
#define pISR_KEYPAD ISR_SLOT(SLOT_KEYPAD)     // EINT1
#define pISR_USB ISR_SLOT(SLOT_USB)           // EINT0

// Interrupt-controller source bits (INTPND, INTMOD, INTMSK, I_ISPC), BIT_ADC to BIT_USB and
// BIT_GLOBAL, are the board header's; the EINT lines' bits carry the names of the board's
// devices: BIT_PB (EINT4..7), BIT_ETHERNET (EINT3), BIT_TS (EINT2), BIT_KEYPAD (EINT1),
// BIT_USB (EINT0).

// Touch-screen debounce delays, in milliseconds.
#define TS_DOWN_DELAY 30
#define TS_UP_DELAY 100

#endif
