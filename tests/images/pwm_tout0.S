/* Timer 0 as a PWM on TOUT0 (PE3 in its function), for the value-change dump's tests.
   Linked at IMAGE_LOAD_ADDRESS with main first; MCLK stays on the 8 MHz crystal. */
#include <s3cev40_board.h>

        .arm
        .syntax unified
        .text
        .global main
main:
        mov     r0, #0
        bx      lr

/* pwm_start(r0 TCNTB0, r1 TCMPB0, r2 TCON's timer-0 bits and the dead zone, r3 TCFG0):
   PE3 in its function, timer 0 on MCLK/2 after its prescaler, loaded by a manual update
   (with the inverter as r2 asks) and started as r2 says. Timer 1 gets the same buffers. */
        .global pwm_start
pwm_start:
        ldr     r12, =WTCON_ADDRESS
        mov     r11, #0
        str     r11, [r12]
        ldr     r12, =PORTS_BASE
        ldr     r11, [r12, #PCONE_OFFSET]
        bic     r11, r11, #0xc0
        orr     r11, r11, #0x80         /* PE3: TOUT0 */
        str     r11, [r12, #PCONE_OFFSET]
        ldr     r12, =PWM_BASE
        str     r3, [r12, #TCFG0_OFFSET]
        mov     r11, #0
        str     r11, [r12, #TCFG1_OFFSET]
        str     r0, [r12, #TCNTB0_OFFSET]
        str     r1, [r12, #TCMPB0_OFFSET]
        str     r0, [r12, #TCNTB1_OFFSET]
        str     r1, [r12, #TCMPB1_OFFSET]
        and     r11, r2, #0x4           /* the inverter */
        orr     r11, r11, #0x2          /* manual update */
        str     r11, [r12, #TCON_OFFSET]
        str     r2, [r12, #TCON_OFFSET]
        bx      lr

/* pwm_compare(r0 TCMPB0): a new compare value while the timer runs. */
        .global pwm_compare
pwm_compare:
        ldr     r12, =PWM_BASE
        str     r0, [r12, #TCMPB0_OFFSET]
        bx      lr

/* spin(r0 ticks, at most 65535): waits for timer 4 to count them down (one shot, MCLK/2, its
   prescaler 0), polling its count: a loop fast-forward skips. */
        .global spin
spin:
        ldr     r12, =PWM_BASE
        str     r0, [r12, #TCNTB4_OFFSET]
        ldr     r11, [r12, #TCON_OFFSET]
        bic     r11, r11, #0x00f00000   /* timer 4's group */
        orr     r1, r11, #0x00200000    /* manual update */
        str     r1, [r12, #TCON_OFFSET]
        orr     r1, r11, #0x00100000    /* start, one shot */
        str     r1, [r12, #TCON_OFFSET]
1:      ldr     r1, [r12, #TCNTO4_OFFSET]
        cmp     r1, #0
        bne     1b
        bx      lr
        .ltorg
