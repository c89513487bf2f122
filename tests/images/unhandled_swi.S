/* A software interrupt, with no handler installed for it. */
        .arm
        .syntax unified
        .text
        .global main
main:
        swi     0
        bx      lr
