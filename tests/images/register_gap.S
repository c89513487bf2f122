/* Accesses of the I/O registers' window where no register answers: a read between the RTC's
   registers and a write to a page no block uses. Under --bus-errors abort each is a data
   abort, which the handler here counts and steps over; main returns the count. */
#include <s3cev40_board.h>

        .arm
        .syntax unified

        .equ    pISR_DABORT, ISR_SLOT_ADDRESS(SLOT_DABORT)

        .text
        .global main
        .type   main, %function
main:
        ldr     r0, =pISR_DABORT
        ldr     r1, =abort_handler
        str     r1, [r0]
        ldr     r1, =RTCCON_ADDRESS + 4         /* between RTCCON and RTCALM */
        ldr     r0, [r1]
        ldr     r2, =0x01d8f000                 /* past the clock and power block */
        str     r0, [r2]
        ldr     r3, =RTCCON_ADDRESS + 4         /* the same read: reported once */
        ldr     r0, [r3]
        ldr     r0, =aborts
        ldr     r0, [r0]
        bx      lr
        .size   main, . - main

abort_handler:
        stmfd   sp!, {r0, r1}
        ldr     r0, =aborts
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        ldmfd   sp!, {r0, r1}
        subs    pc, lr, #4                      /* on past the access */

        .ltorg
        .align  2
aborts: .word   0
