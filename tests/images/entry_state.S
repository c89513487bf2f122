/* What main finds when the board's ROM enters it: r0-r14 as they were, below the stack (sp
   left as it was), and the CPSR below them. Then main returns. */
        .arm
        .syntax unified
        .text
        .global main
main:
        stmdb   sp, {r0-r14}
        mrs     r0, cpsr
        str     r0, [sp, #-64]
        mov     r0, #0
        bx      lr
