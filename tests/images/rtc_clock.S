/* A clock on the console: the real-time clock's calendar printed once a second, at its tick
   interrupt (TICNT 127: every 128 steps of 128 Hz), as "YYYY-MM-DD HH:MM:SS" lines, read as
   the manual prescribes (BCDSEC again last; from the top when it reads 0). Five lines, then
   main returns. The core idles between the ticks. */
#include <s3cev40_board.h>
#include "irq_console.inc"

        .arm
        .syntax unified

        .equ    LINES, 5

        .text
        .global main
main:
        stmfd   sp!, {r4-r6, lr}
        stop_watchdog
        uart0_polled
        take_irq SLOT_TICK, tick_isr, BIT_TICK
        ldr     r0, =TICNT_ADDRESS
        mov     r1, #0x80 | 127                 /* the tick on, once a second */
        str     r1, [r0]
        mov     r6, #LINES
1:      idle_until ticks
        ldr     r0, =ticks
        mov     r1, #0
        str     r1, [r0]
        bl      print_time
        subs    r6, r6, #1
        bne     1b
        drain_uart0
        mov     r0, #0
        ldmfd   sp!, {r4-r6, pc}

tick_isr:
        stmfd   sp!, {r0, r1}
        ldr     r0, =ticks
        mov     r1, #1
        str     r1, [r0]
        ldr     r0, =I_ISPC_ADDRESS
        ldr     r1, =BIT_TICK
        str     r1, [r0]
        ldmfd   sp!, {r0, r1}
        subs    pc, lr, #4

/* The calendar, read and printed (r4: UART0). */
print_time:
        stmfd   sp!, {r4-r6, lr}
        ldr     r5, =RTC_BASE
        mov     r6, #1                          /* one more reading allowed */
1:      ldr     r0, [r5, #BCDYEAR_OFFSET]
        ldr     r1, [r5, #BCDMON_OFFSET]
        ldr     r2, [r5, #BCDDATE_OFFSET]
        ldr     r3, [r5, #BCDHOUR_OFFSET]
        ldr     r12, [r5, #BCDMIN_OFFSET]
        ldr     lr, [r5, #BCDSEC_OFFSET]
        cmp     lr, #0                          /* a carry may have come between them: */
        cmpeq   r6, #1                          /* read them all again, once */
        moveq   r6, #0
        beq     1b
2:      stmfd   sp!, {r0-r3, r12, lr}           /* the six fields, year first */
        mov     r0, #'2'
        bl      putc
        mov     r0, #'0'
        bl      putc
        mov     r5, sp
        adr     r6, separators
3:      ldr     r0, [r5], #4
        bl      put_bcd
        ldrb    r0, [r6], #1
        bl      putc
        cmp     r0, #'\n'
        bne     3b
        add     sp, sp, #24
        ldmfd   sp!, {r4-r6, pc}

separators: .ascii "-- ::\n"
        .align  2

/* r0: two BCD digits, printed. */
put_bcd:
        stmfd   sp!, {r7, lr}
        mov     r7, r0
        mov     r0, r7, lsr #4
        and     r0, r0, #0xf
        add     r0, r0, #'0'
        bl      putc
        and     r0, r7, #0xf
        add     r0, r0, #'0'
        bl      putc
        ldmfd   sp!, {r7, pc}

        define_putc

        .ltorg
        .align  2
ticks:  .word   0
