/* A program that restarts the board the way a careless "reboot" does: a branch to address 0. */
        .arm
        .syntax unified
        .text
        .global main
        .type   main, %function
main:
        mov     r0, #0
        bx      r0
