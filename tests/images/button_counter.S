/* A button counter: the presses of button 1 (PG4, EINT4, falling edge) counted by interrupt and
   shown on the 7-segment digit, 0 to F and round again; button 4 (PG7, EINT7, rising edge: when
   it is let go) ends the program, which prints the count on UART0 and returns it. The core
   idles between presses. */
#include <s3cev40_board.h>
#include "irq_console.inc"

        .arm
        .syntax unified

        .equ    EINT4_FUNCTION, 0x3 << 8       /* PCONG: PG4 as EINT4 */
        .equ    EINT7_FUNCTION, 0x3 << 14      /* PG7 as EINT7 */
        .equ    EINT4_FALLING, 0x2 << 16       /* EXTINT */
        .equ    EINT7_RISING, 0x4 << 28
        .equ    EINT4_PENDING, 0x1             /* EXTINTPND */
        .equ    EINT7_PENDING, 0x8

        .text
        .global main
main:
        stmfd   sp!, {r4, lr}
        stop_watchdog
        bl      show
        ldr     r0, =PORTS_BASE
        ldr     r1, =EINT4_FUNCTION | EINT7_FUNCTION
        str     r1, [r0, #PCONG_OFFSET]
        ldr     r1, =EINT4_FALLING | EINT7_RISING
        str     r1, [r0, #EXTINT_OFFSET]
        mov     r1, #0xf
        str     r1, [r0, #EXTINTPND_OFFSET]
        take_irq SLOT_PB, buttons_isr, BIT_PB
        idle_until done
        uart0_polled
        ldr     r0, =count
        ldr     r0, [r0]
        bl      put_decimal
        adr     r1, presses
1:      ldrb    r0, [r1], #1
        cmp     r0, #0
        beq     2f
        bl      putc
        b       1b
2:      drain_uart0
        ldr     r0, =count
        ldr     r0, [r0]
        ldmfd   sp!, {r4, pc}

/* r0 (below 100) in decimal on UART0 (r4). */
put_decimal:
        stmfd   sp!, {r5, lr}
        mov     r5, #0
1:      cmp     r0, #10                         /* r5 tens, r0 ones */
        subhs   r0, r0, #10
        addhs   r5, r5, #1
        bhs     1b
        mov     r2, r0
        cmp     r5, #0
        addne   r0, r5, #'0'
        blne    putc
        add     r0, r2, #'0'
        bl      putc
        ldmfd   sp!, {r5, pc}

        define_putc

/* EINT4..7 share the source: EXTINTPND says which line it was. */
buttons_isr:
        stmfd   sp!, {r0-r3, lr}
        ldr     r2, =PORTS_BASE
        ldr     r3, [r2, #EXTINTPND_OFFSET]
        str     r3, [r2, #EXTINTPND_OFFSET]   /* write one to clear what it read */
        ldr     r0, =I_ISPC_ADDRESS
        ldr     r1, =BIT_PB
        str     r1, [r0]
        tst     r3, #EINT4_PENDING
        beq     1f
        ldr     r0, =count
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        bl      show
1:      tst     r3, #EINT7_PENDING
        ldrne   r0, =done
        movne   r1, #1
        strne   r1, [r0]
        ldmfd   sp!, {r0-r3, lr}
        subs    pc, lr, #4

/* The count's last hexadecimal digit on the 7-segment latch. */
show:
        ldr     r0, =count
        ldr     r0, [r0]
        and     r0, r0, #0xf
        adr     r1, digits
        ldrb    r0, [r1, r0]
        ldr     r1, =SEGS_ADDRESS
        strb    r0, [r1]
        bx      lr

presses: .asciz " presses\n"
digits: .byte   0x12, 0x9f, 0x31, 0x15, 0x9c, 0x54, 0x50, 0x1f, 0x10, 0x14, 0x18, 0xd0, 0x72, 0x91, 0x70, 0x78
        .align  2
        .ltorg
count:  .word   0
done:   .word   0
