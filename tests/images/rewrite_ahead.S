/* Rewrites an instruction three ahead of the store, in the same block, in ARM and in Thumb
   state: main returns 22 when both run as rewritten (the old instructions would give 11). */
        .arm
        .syntax unified
        .text
        .global main
main:
        push    {r4, lr}
        ldr     r1, arm_new
        str     r1, arm_target
        nop
        nop
arm_target:
        mov     r4, #1
        ldr     r0, =thumb_part + 1
        mov     lr, pc
        bx      r0
        add     r0, r0, r4
        pop     {r4, lr}
        bx      lr
arm_new:
        mov     r4, #2
        .ltorg

        .thumb
        .thumb_func
thumb_part:
        ldr     r1, thumb_new
        adr     r2, thumb_target
        strh    r1, [r2]
        nop
        nop
        nop
thumb_target:
        movs    r0, #10
        bx      lr
        .align  2
thumb_new:
        movs    r0, #20
        nop
