/* A clock on the console: the real-time clock's calendar printed once a second, at its tick
   interrupt (TICNT 127: every 128 steps of 128 Hz), as "YYYY-MM-DD HH:MM:SS" lines, read as
   the manual prescribes (BCDSEC again last; from the top when it reads 0). Five lines, then
   main returns. The core idles between the ticks. */
#include <s3cev40_board.h>

        .arm
        .syntax unified

        .equ    pISR_TICK, ISR_SLOT_ADDRESS(SLOT_TICK)
        .equ    ALL_MASKED, 0x07ffffff
        .equ    LINES, 5

        .text
        .global main
main:
        stmfd   sp!, {r4-r6, lr}
        ldr     r0, =WTCON_ADDRESS
        mov     r1, #0
        str     r1, [r0]
        ldr     r4, =UART0_BASE
        mov     r0, #3
        str     r0, [r4, #ULCON0_OFFSET]        /* 8N1 */
        mov     r0, #3
        str     r0, [r4, #UBRDIV0_OFFSET]
        mov     r0, #5
        str     r0, [r4, #UCON0_OFFSET]         /* polled */
        ldr     r0, =pISR_TICK
        ldr     r1, =tick_isr
        str     r1, [r0]
        ldr     r0, =INTCON_ADDRESS
        mov     r1, #1                          /* vectored, IRQ line on */
        str     r1, [r0]
        ldr     r0, =INTMSK_ADDRESS
        ldr     r1, =ALL_MASKED & ~(BIT_GLOBAL | BIT_TICK)
        str     r1, [r0]
        ldr     r0, =TICNT_ADDRESS
        mov     r1, #0x80 | 127                 /* the tick on, once a second */
        str     r1, [r0]
        mrs     r1, cpsr
        bic     r1, r1, #0x80
        msr     cpsr_c, r1
        mov     r6, #LINES
1:      ldr     r0, =ticks                      /* idle until the next tick */
        ldr     r1, [r0]
        cmp     r1, #0
        bne     2f
        ldr     r0, =CLKCON_ADDRESS
        ldr     r1, [r0]
        orr     r1, r1, #4
        str     r1, [r0]
        bic     r1, r1, #4
        str     r1, [r0]
        b       1b
2:      mov     r1, #0
        str     r1, [r0]
        bl      print_time
        subs    r6, r6, #1
        bne     1b
3:      ldr     r0, [r4, #UTRSTAT0_OFFSET]
        tst     r0, #4                          /* the last bit is out */
        beq     3b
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
2:      stmfd   sp!, {r0-r3, r12, lr}
        mov     r0, #'2'
        bl      putc
        mov     r0, #'0'
        bl      putc
        ldr     r0, [sp, #0]
        bl      put_bcd
        mov     r0, #'-'
        bl      putc
        ldr     r0, [sp, #4]
        bl      put_bcd
        mov     r0, #'-'
        bl      putc
        ldr     r0, [sp, #8]
        bl      put_bcd
        mov     r0, #' '
        bl      putc
        ldr     r0, [sp, #12]
        bl      put_bcd
        mov     r0, #':'
        bl      putc
        ldr     r0, [sp, #16]
        bl      put_bcd
        mov     r0, #':'
        bl      putc
        ldr     r0, [sp, #20]
        bl      put_bcd
        mov     r0, #'\n'
        bl      putc
        add     sp, sp, #24
        ldmfd   sp!, {r4-r6, pc}

/* r0: two BCD digits, printed. */
put_bcd:
        stmfd   sp!, {r5, lr}
        mov     r5, r0
        mov     r0, r5, lsr #4
        and     r0, r0, #0xf
        add     r0, r0, #'0'
        bl      putc
        and     r0, r5, #0xf
        add     r0, r0, #'0'
        bl      putc
        ldmfd   sp!, {r5, pc}

/* r0: the byte to send (r4: UART0). */
putc:   ldr     r3, [r4, #UTRSTAT0_OFFSET]
        tst     r3, #2                          /* transmit buffer empty */
        beq     putc
        strb    r0, [r4, #UTXH0_OFFSET]
        bx      lr

        .ltorg
        .align  2
ticks:  .word   0
