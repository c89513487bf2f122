/* Timer-0 interrupts through the controller's vectored mode, and the core's idle mode.
   Linked at IMAGE_LOAD_ADDRESS with main first. */
#include <s3cev40_board.h>

        .arm
        .syntax unified

        .equ    pISR_TIMER0, ISR_SLOT_ADDRESS(SLOT_TIMER0)
        .equ    ALL_MASKED, 0x07ffffff

        .text
/* Three timer-0 interrupts, 1000 ticks of MCLK/2 apart, each through slot pISR_TIMER0;
   returns the number the handler counted. The IRQ slot keeps the ROM's default, so an IRQ
   sent to 0x18 instead of the timer's vector ends the run. */
        .global main
main:
        stmfd   sp!, {r4, lr}
        bl      stop_watchdog
        ldr     r0, =pISR_TIMER0
        ldr     r1, =timer0_isr
        str     r1, [r0]
        ldr     r0, =INTCON_ADDRESS
        mov     r1, #1                  /* vectored, IRQ line on, FIQ line off */
        str     r1, [r0]
        bl      unmask_timer0
        ldr     r0, =999
        mov     r1, #0x9                /* auto-reload and start */
        bl      start_timer0
        mrs     r1, cpsr
        bic     r1, r1, #0x80
        msr     cpsr_c, r1
1:      ldr     r1, =ticks
        ldr     r1, [r1]
        cmp     r1, #3
        blo     1b
        mrs     r1, cpsr
        orr     r1, r1, #0x80
        msr     cpsr_c, r1
        ldr     r0, =TCON_ADDRESS
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =ticks
        ldr     r0, [r0]
        ldmfd   sp!, {r4, pc}

timer0_isr:
        stmfd   sp!, {r0, r1}
        ldr     r0, =ticks
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        ldr     r0, =I_ISPC_ADDRESS
        ldr     r1, =BIT_TIMER0
        str     r1, [r0]
        ldmfd   sp!, {r0, r1}
        subs    pc, lr, #4

/* Idle with timer 0 (r0 ticks, one shot) unmasked and the core's IRQs off: the request
   wakes the core, which goes on after the idle write. */
        .global sleep_until_timer0
sleep_until_timer0:
        stmfd   sp!, {r4, lr}
        mov     r4, r0
        bl      stop_watchdog
        bl      unmask_timer0
        mov     r0, r4
        mov     r1, #0x1                /* start, one shot */
        bl      start_timer0
        bl      idle
        ldmfd   sp!, {r4, pc}

/* Idle with every source masked: nothing can wake the core. */
        .global sleep_masked
sleep_masked:
        stmfd   sp!, {r4, lr}
        bl      stop_watchdog
        ldr     r0, =INTMSK_ADDRESS
        ldr     r1, =ALL_MASKED
        str     r1, [r0]
        bl      idle
        ldmfd   sp!, {r4, pc}

idle:
        ldr     r0, =CLKCON_ADDRESS
        ldr     r1, [r0]
        orr     r1, r1, #4
        str     r1, [r0]
        bic     r1, r1, #4
        str     r1, [r0]
        bx      lr

stop_watchdog:
        ldr     r0, =WTCON_ADDRESS
        mov     r1, #0
        str     r1, [r0]
        bx      lr

unmask_timer0:
        ldr     r0, =I_ISPC_ADDRESS
        ldr     r1, =BIT_TIMER0
        str     r1, [r0]
        ldr     r0, =INTMSK_ADDRESS
        ldr     r1, =ALL_MASKED & ~(BIT_GLOBAL | BIT_TIMER0)
        str     r1, [r0]
        bx      lr

/* r0 = TCNTB0, r1 = the timer-0 group of TCON to run with; prescaler 0, divider 1/2. */
start_timer0:
        ldr     r2, =PWM_BASE
        mov     r3, #0
        str     r3, [r2, #TCFG0_OFFSET]
        str     r3, [r2, #TCFG1_OFFSET]
        str     r0, [r2, #TCNTB0_OFFSET]
        mov     r3, #0x2                /* manual update */
        str     r3, [r2, #TCON_OFFSET]
        str     r1, [r2, #TCON_OFFSET]
        bx      lr

        .ltorg
        .align  2
ticks:  .word   0
