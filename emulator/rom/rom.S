/* Stand-in for the S3CEV40's resident ROM program.
 *
 * It owns the exception vectors, gives every processor mode its stack, and sends every
 * exception and interrupt through the handler table (ISR_TABLE) that the program fills.
 * In the interrupt controller's vectored mode the controller sends the core to the source's
 * own address from 0x20 on; each of those jumps through the source's slot too.
 * Then it starts the program at the entry the loader wrote, in the mode the loader wrote.
 */
#include "rom_layout.h"

        .arm
        .syntax unified
        .text

/* Jump through a handler-table slot, every register kept: the handler sees the exception's
   own lr and spsr, as if the vector had branched straight to it. */
.macro through_slot n
        sub     sp, sp, #4
        stmfd   sp!, {r0}
        ldr     r0, =ISR_SLOT_ADDRESS(\n)
        ldr     r0, [r0]
        str     r0, [sp, #4]
        ldmfd   sp!, {r0, pc}
.endm

        .org    0x00
vectors:
        b       reset
        b       undef_handler
        b       swi_handler
        b       pabort_handler
        b       dabort_handler
        b       unhandled
        b       irq_handler
        b       fiq_handler

/* Vectored interrupt addresses, 0x20 to 0xc0: source bit b at the address the controller
   gives it; the gaps belong to no source. */
        .org    0x20
        b       source_25         /* 0x20 */
        b       source_24         /* 0x24 */
        b       source_23         /* 0x28 */
        b       source_22         /* 0x2c */
        b       source_21         /* 0x30 */
        b       source_20         /* 0x34 */
        b       unhandled         /* 0x38 */
        b       unhandled         /* 0x3c */
        b       source_19         /* 0x40 */
        b       source_18         /* 0x44 */
        b       source_17         /* 0x48 */
        b       source_16         /* 0x4c */
        b       source_15         /* 0x50 */
        b       source_14         /* 0x54 */
        b       unhandled         /* 0x58 */
        b       unhandled         /* 0x5c */
        b       source_13         /* 0x60 */
        b       source_12         /* 0x64 */
        b       source_11         /* 0x68 */
        b       source_10         /* 0x6c */
        b       source_9          /* 0x70 */
        b       source_8          /* 0x74 */
        b       unhandled         /* 0x78 */
        b       unhandled         /* 0x7c */
        b       source_7          /* 0x80 */
        b       source_6          /* 0x84 */
        b       source_5          /* 0x88 */
        b       source_4          /* 0x8c */
        b       source_3          /* 0x90 */
        b       source_2          /* 0x94 */
        b       unhandled         /* 0x98 */
        b       unhandled         /* 0x9c */
        b       source_1          /* 0xa0 */
        b       unhandled         /* 0xa4 */
        b       unhandled         /* 0xa8 */
        b       unhandled         /* 0xac */
        b       unhandled         /* 0xb0 */
        b       unhandled         /* 0xb4 */
        b       unhandled         /* 0xb8 */
        b       unhandled         /* 0xbc */
        b       source_0          /* 0xc0 */

        .org    ROM_BOOT_MODE
boot_mode:
        .word   0x13            /* supervisor */
boot_entry:
        .word   IMAGE_LOAD_ADDRESS

        .org    ROM_RESET_CODE
reset:
        /* Every mode's stack, with interrupts off; user and system mode share one. */
        msr     cpsr_c, #0xd1
        ldr     sp, =FIQSTACK
        msr     cpsr_c, #0xd2
        ldr     sp, =IRQSTACK
        msr     cpsr_c, #0xd7
        ldr     sp, =ABTSTACK
        msr     cpsr_c, #0xdb
        ldr     sp, =UNDSTACK
        msr     cpsr_c, #0xdf
        ldr     sp, =USRSTACK
        msr     cpsr_c, #0xd3
        ldr     sp, =SVCSTACK

        /* Every slot of the handler table gets the ROM's default, the reset slot the reset. */
        ldr     r0, =ISR_TABLE
        ldr     r1, =unhandled
        mov     r2, #ISR_SLOTS
1:      str     r1, [r0], #4
        subs    r2, r2, #1
        bne     1b
        ldr     r0, =ISR_SLOT_ADDRESS(SLOT_RESET)
        ldr     r1, =reset
        str     r1, [r0]

        /* Start the program in the requested mode, interrupts still off. */
        ldr     r0, boot_mode
        ldr     r1, boot_entry
        and     r0, r0, #0x1f
        orr     r0, r0, #0xc0
        msr     cpsr_c, r0
        mov     r0, #0
        mov     r2, #0
        mov     r3, #0
        b       main_call

undef_handler:  through_slot SLOT_UNDEF
swi_handler:    through_slot SLOT_SWI
pabort_handler: through_slot SLOT_PABORT
dabort_handler: through_slot SLOT_DABORT
irq_handler:    through_slot SLOT_IRQ
fiq_handler:    through_slot SLOT_FIQ

.macro source_stub bit
source_\bit:
        through_slot (ISR_FIRST_SOURCE_SLOT + \bit)
.endm
        .irp    bit, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25
        source_stub \bit
        .endr

        .ltorg

        .org    ROM_MAIN_CALL
main_call:
        mov     lr, pc
        bx      r1
        .org    ROM_MAIN_RETURN
main_return:
        b       main_return
        .org    ROM_CALL_RETURN
call_return:
        b       call_return
        .org    ROM_UNHANDLED
unhandled:
        b       unhandled
