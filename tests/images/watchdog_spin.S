/* A program that never stops the watchdog: main spins for ever, in long blocks. */
        .arm
        .syntax unified
        .text
        .global main
main:
1:
        .rept   60
        nop
        .endr
        b       1b
