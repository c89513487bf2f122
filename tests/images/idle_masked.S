/* Enters idle mode with every interrupt source still masked, as after reset. */
        .arm
        .syntax unified
        .text
        .global main
main:
        ldr     r1, =0x01d80004         @ CLKCON
        ldr     r0, [r1]
        orr     r0, r0, #4              @ IDLE
        str     r0, [r1]
        bx      lr
