/* Reads an address nothing answers. */
        .arm
        .syntax unified
        .text
        .global main
main:
        mov     r1, #0x05000000
        ldr     r0, [r1]
        bx      lr
