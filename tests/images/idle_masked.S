/* Enters idle mode with every interrupt source still masked, as after reset. */
#include <s3cev40_board.h>

        .arm
        .syntax unified
        .text
        .global main
main:
        ldr     r1, =CLKCON_ADDRESS
        ldr     r0, [r1]
        orr     r0, r0, #4              @ IDLE
        str     r0, [r1]
        bx      lr
