/* Stores into SDRAM below the program, which it does not own (a fault under --guard). */
        .arm
        .syntax unified
        .text
        .global main
main:
        ldr     r1, =0x0c000000
        str     r0, [r1]
        bx      lr
