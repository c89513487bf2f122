/* Stores into SDRAM below the program, which it does not own (a fault under --guard). */
#include <s3cev40_board.h>

        .arm
        .syntax unified
        .text
        .global main
main:
        ldr     r1, =SDRAM_START_ADDRESS
        str     r0, [r1]
        bx      lr
