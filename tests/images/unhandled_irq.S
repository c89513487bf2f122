/* Timer 0's interrupt through the controller's vectored mode, its handler-table slot left as
   the ROM filled it. */
        .arm
        .syntax unified
        .equ    INTCON, 0x01e00000
        .equ    INTMSK, 0x01e0000c
        .equ    WTCON, 0x01d30000
        .equ    TCFG0, 0x01d50000
        .equ    BIT_TIMER0, 1 << 13
        .equ    BIT_GLOBAL, 1 << 26
        .equ    ALL_MASKED, 0x07ffffff
        .text
        .global main
main:
        ldr     r0, =WTCON
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =INTCON
        mov     r1, #1                  /* vectored, IRQ line on */
        str     r1, [r0]
        ldr     r0, =INTMSK
        ldr     r1, =ALL_MASKED & ~(BIT_GLOBAL | BIT_TIMER0)
        str     r1, [r0]
        ldr     r2, =TCFG0
        mov     r3, #0
        str     r3, [r2]
        str     r3, [r2, #4]            /* TCFG1 */
        ldr     r3, =99
        str     r3, [r2, #12]           /* TCNTB0 */
        mov     r3, #0x2                /* manual update */
        str     r3, [r2, #8]
        mov     r3, #0x1                /* start, one shot */
        str     r3, [r2, #8]
        mrs     r1, cpsr
        bic     r1, r1, #0x80
        msr     cpsr_c, r1
1:      b       1b
        .ltorg
