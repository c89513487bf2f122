/* The IRQ dispatcher. With the interrupt controller in non-vectored mode (board_init) every IRQ
   comes through the handler table's IRQ slot to here. It takes the source in service (I_ISPR,
   one bit), clears its request (I_ISPC) before the handler runs, so that a new one while it runs
   is taken after it, calls the handler in the source's slot as a plain function, and returns to
   the interrupted instruction. */
#include "s3cev40_board.h"

        .arm
        .syntax unified
        .text
        .global irq_dispatch
        .type   irq_dispatch, %function
irq_dispatch:
        sub     lr, lr, #4
        stmfd   sp!, {r0-r3, r12, lr}   /* what a call may change; 24 bytes keep sp 8-aligned */
        ldr     r0, =I_ISPR_ADDRESS
        ldr     r0, [r0]
        movs    r1, r0
        beq     2f                      /* the request went away before it was served */
        ldr     r2, =I_ISPC_ADDRESS
        str     r0, [r2]
        /* The bit's number is the slot's: one word further per place (no CLZ before ARMv5). */
        ldr     r2, =ISR_SLOT_ADDRESS(ISR_FIRST_SOURCE_SLOT)
1:      movs    r1, r1, lsr #1
        addne   r2, r2, #4
        bne     1b
        ldr     r2, [r2]
        mov     lr, pc
        bx      r2
2:      ldmfd   sp!, {r0-r3, r12, pc}^
        .size   irq_dispatch, . - irq_dispatch
        .ltorg
