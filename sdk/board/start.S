/* A program's entry and its end. The board's loader calls _start, the image's first instruction
   (ev40.ld), as it would call main: lr at the loader's return point. _start keeps that return,
   brings the board up (board_init), calls main and passes its result to exit(), which runs the
   atexit functions and destructors, flushes the standard streams and ends in _exit. _exit goes
   back to the loader as main returning would: in the mode and on the stack the loader gave, the
   code in r0. So returning from main and exit(n) end a program alike. */
        .arm
        .syntax unified

        .section .text._start, "ax", %progbits
        .global _start
        .type   _start, %function
_start:
        ldr     r12, =loader_return
        mrs     r0, cpsr
        stmia   r12, {r0, sp, lr}
        bl      board_init
        mov     r0, #0                  /* argc and argv, for a main that takes them */
        mov     r1, #0
        bl      main
        bl      exit
        .size   _start, . - _start
        .ltorg

        .section .text._exit, "ax", %progbits
        .global _exit
        .type   _exit, %function
_exit:
        ldr     r12, =loader_return
        ldr     r1, [r12]
        msr     cpsr_c, r1              /* the loader's mode and interrupt mask */
        ldr     sp, [r12, #4]
        ldr     lr, [r12, #8]
        bx      lr
        .size   _exit, . - _exit
        .ltorg

/* In .data, not .bss: board_init clears .bss after _start has written it. */
        .section .data.loader_return, "aw", %progbits
        .balign 4
loader_return:
        .word   0                       /* CPSR */
        .word   0                       /* sp */
        .word   0                       /* lr */
