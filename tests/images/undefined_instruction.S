/* An undefined instruction, with no handler installed for it. */
        .arm
        .syntax unified
        .text
        .global main
main:
        .word   0xe7f000f0              @ permanently undefined
        bx      lr
