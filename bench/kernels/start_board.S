@ The kernels' start on the board: the watchdog, which runs from reset, stopped; then a
@ stack of their own and main, which ends the run through semihosting and never returns.
#include <s3cev40_board.h>
    .arm
    .section .text.start, "ax"
    .global _start
_start:
    ldr r0, =WTCON_ADDRESS
    mov r1, #0
    str r1, [r0]
    ldr sp, =__stack_top
    ldr r0, =main
    mov lr, pc
    bx r0
1:  b 1b
