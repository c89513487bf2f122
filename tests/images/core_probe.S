/* A small program for the emulator's own tests: callable probes of the core, the ROM's
   exception routing and the bus. Linked at IMAGE_LOAD_ADDRESS with main first. */
#include <s3cev40_board.h>

        .arm
        .syntax unified
        .text
        .global main
main:
        mov     r0, #42
        bx      lr

/* r0 + 2 r1 + 3 r2 + 4 r3 + 5 e + 6 f, e and f on the stack as the AAPCS passes them. */
        .global sum_six
sum_six:
        ldr     r12, [sp]
        add     r0, r0, r1, lsl #1
        add     r2, r2, r2, lsl #1
        add     r0, r0, r2
        add     r0, r0, r3, lsl #2
        add     r12, r12, r12, lsl #2
        add     r0, r0, r12
        ldr     r12, [sp, #4]
        add     r12, r12, r12, lsl #1
        add     r0, r0, r12, lsl #1
        bx      lr

/* Exception handler for every slot: records the state it was entered with, then resumes the
   caller at resume_at in the mode it came from. */
        .global record_handler
record_handler:
        ldr     r12, =exception_record
        mrs     r11, cpsr
        str     r11, [r12, #0]
        str     lr, [r12, #4]
        mrs     r11, spsr
        str     r11, [r12, #8]
        str     sp, [r12, #12]
        ldr     r11, [r12, #16]
        add     r11, r11, #1
        str     r11, [r12, #16]
        ldr     lr, =resume_at
        ldr     lr, [lr]
        movs    pc, lr

.macro trigger name, body:vararg
        .global \name
\name:
        stmfd   sp!, {r4-r12, lr}
        ldr     r0, =1f
        ldr     r1, =resume_at
        str     r0, [r1]
        ldr     r2, =0x05000000
        .global \name\()_at
\name\()_at:
        \body
1:      ldmfd   sp!, {r4-r12, pc}
.endm

        trigger trigger_undefined, .word 0xe7f000f0
        trigger trigger_swi, swi 0x123456
        trigger trigger_data_abort, ldr r3, [r2]
        trigger trigger_prefetch_abort, bx r2
        trigger trigger_clz, .word 0xe16f3f10   /* clz r3, r0: ARMv5 */

/* Calls address 0, the reset vector, as a null function pointer does. */
        .global call_reset_vector
        .type   call_reset_vector, %function
call_reset_vector:
        mov     r0, #0
        mov     lr, pc
        .global call_reset_vector_at
call_reset_vector_at:
        bx      r0
        .size   call_reset_vector, . - call_reset_vector

/* Jumps to the address in the reset slot of the handler table, the ROM's reset code. */
        .global jump_through_reset_slot
        .type   jump_through_reset_slot, %function
jump_through_reset_slot:
        ldr     r0, =ISR_SLOT_ADDRESS(SLOT_RESET)
        .global jump_through_reset_slot_at
jump_through_reset_slot_at:
        ldr     pc, [r0]
        .size   jump_through_reset_slot, . - jump_through_reset_slot

/* Writes r1 to ROM address r0. */
        .global write_to
        .type   write_to, %function
write_to:
        str     r1, [r0]
        bx      lr

/* Reads the word at r0. */
        .global read_from
        .type   read_from, %function
read_from:
        ldr     r0, [r0]
        bx      lr

/* Reads the register at r0, then writes r1 to it, a few instructions into the block. */
        .global poke_register
poke_register:
        mov     r2, #0
        add     r2, r2, #1
        .global poke_register_load
poke_register_load:
        ldr     r3, [r0]
        add     r2, r2, r3
        .global poke_register_store
poke_register_store:
        str     r1, [r0]
        bx      lr

/* Writes r1 to the register at r0 with a post-indexed store, then r2 to its neighbour;
   returns the advanced address. */
        .global poke_and_advance
poke_and_advance:
        str     r1, [r0], #4
        add     r3, r0, #0
        str     r2, [r3, #-4]
        mov     r0, r3
        bx      lr

/* Reads the byte at r0 r1 times: a loop that polls a register. */
        .global poll_count
poll_count:
        ldrb    r2, [r0]
        subs    r1, r1, #1
        bne     poll_count
        bx      lr

/* Counts r0 down to 0: the busy loop of the benchmarks. */
        .global busy_loop
busy_loop:
        subs    r0, r0, #1
        bne     busy_loop
        bx      lr

/* Waits r0 passes with the counter in memory, as the firmware's calibrated delay does. */
        .global delay_loop
delay_loop:
        sub     sp, sp, #8
        str     r0, [sp, #4]
        ldr     r3, [sp, #4]
        cmp     r3, #0
        beq     2f
1:      ldr     r3, [sp, #4]
        sub     r3, r3, #1
        str     r3, [sp, #4]
        ldr     r3, [sp, #4]
        cmp     r3, #0
        bne     1b
2:      ldr     r0, [sp, #4]
        add     sp, sp, #8
        bx      lr

/* Counts up by 3 while below r0 (unsigned); returns the count. */
        .global count_up
count_up:
        mov     r1, #0
1:      add     r1, r1, #3
        cmp     r1, r0
        bcc     1b
        mov     r0, r1
        bx      lr

/* Counts r0 down by 2 while it stays above 0 (signed); returns what is left. */
        .global count_down_signed
count_down_signed:
1:      sub     r0, r0, #2
        cmp     r0, #0
        bgt     1b
        bx      lr

/* Never returns. */
        .global spin
spin:
        b       spin

        .ltorg

        .data
        .global exception_record
exception_record:
        .word   0, 0, 0, 0, 0   /* cpsr, lr, spsr, sp, count */
        .global resume_at
resume_at:
        .word   0
