@ The kernels' start on QEMU's versatilepb, as on the board but for the watchdog, which that
@ machine does not start: a stack of their own, then main.
    .arm
    .section .text.start, "ax"
    .global _start
_start:
    ldr sp, =__stack_top
    ldr r0, =main
    mov lr, pc
    bx r0
1:  b 1b
