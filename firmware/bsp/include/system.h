// Board start-up, the dummy exception and interrupt handlers, a bump heap and idle sleep.
#ifndef SYSTEM_H
#define SYSTEM_H

#include "common_types.h"

extern "C" {

// Master clock in Hz: 8000000 as loaded, 64000000 from sys_init on.
extern uint32 mclk;
}

// The master clock sys_init sets, in Hz; the settings that are constants (the UART0 baud
// divisor, the LCD clock, timer 0) assume it.
#define MCLK_START_UP 64000000

extern "C" {

// Brings the board from the loader's state into the one every module assumes; ends by
// printing the system banner on UART0.
void sys_init(void);

// A block of nbytes above the image, aligned to 4 bytes; never released.
void *getmem(uint32 nbytes);
// Idles the core until an interrupt wakes it.
void sleep(void);

// Dummy handlers of the handler table: each reports itself through the fatal-error path and
// never returns. Drivers put them back when they release their slot.
void isr_SWI_dummy(void);
void isr_UNDEF_dummy(void);
void isr_IRQ_dummy(void);
void isr_FIQ_dummy(void);
void isr_PABORT_dummy(void);
void isr_DABORT_dummy(void);
void isr_ADC_dummy(void);
void isr_RTC_dummy(void);
void isr_UTXD1_dummy(void);
void isr_UTXD0_dummy(void);
void isr_SIO_dummy(void);
void isr_IIC_dummy(void);
void isr_URXD1_dummy(void);
void isr_URXD0_dummy(void);
void isr_TIMER5_dummy(void);
void isr_TIMER4_dummy(void);
void isr_TIMER3_dummy(void);
void isr_TIMER2_dummy(void);
void isr_TIMER1_dummy(void);
void isr_TIMER0_dummy(void);
void isr_UERR01_dummy(void);
void isr_WDT_dummy(void);
void isr_BDMA1_dummy(void);
void isr_BDMA0_dummy(void);
void isr_ZDMA1_dummy(void);
void isr_ZDMA0_dummy(void);
void isr_TICK_dummy(void);
void isr_PB_dummy(void);
void isr_ETHERNET_dummy(void);
void isr_TS_dummy(void);
void isr_KEYPAD_dummy(void);
void isr_USB_dummy(void);
}

#endif
