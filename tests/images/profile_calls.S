/* Calls and returns of every kind the profiler follows, and an interrupt handler that calls.
   Linked at IMAGE_LOAD_ADDRESS with main first. */
#include <s3cev40_board.h>

        .arm
        .syntax unified

        .equ    pISR_TIMER0, ISR_SLOT_ADDRESS(SLOT_TIMER0)
        .equ    ALL_MASKED, 0x07ffffff
        .equ    TICKS_AMONG_CALLS, 997      /* lands two of the twenty between a BL and its callee */

        .text
        .global main
        .type   main, %function
main:
        mov     r0, #0
        bx      lr

/* A chain of BLs, each returning its own way: ldm ... pc, mov pc, lr, bx lr. After the
   chain, work of its own, then a Thumb function reached through bx and one that calls
   another with a Thumb BL. */
        .global chain
        .type   chain, %function
chain:
        stmfd   sp!, {r4, lr}
        bl      level_a
        mov     r4, #8
1:      subs    r4, r4, #1
        bne     1b
        ldr     r3, =thumb_leaf + 1
        mov     lr, pc
        bx      r3
        ldr     r3, =thumb_outer + 1
        mov     lr, pc
        bx      r3
        ldmfd   sp!, {r4, pc}

        .type   level_a, %function
level_a:
        stmfd   sp!, {lr}
        bl      level_b
        ldmfd   sp!, {lr}
        mov     pc, lr

        .type   level_b, %function
level_b:
        stmfd   sp!, {r4, lr}
        bl      level_c
        ldmfd   sp!, {r4, pc}

        .type   level_c, %function
level_c:
        mov     r0, #4
2:      subs    r0, r0, #1
        bne     2b
        bx      lr

        .thumb
        .type   thumb_leaf, %function
        .thumb_func
thumb_leaf:
        adds    r0, #1
        bx      lr

        .type   thumb_outer, %function
        .thumb_func
thumb_outer:
        push    {lr}
        bl      thumb_leaf
        pop     {r1}
        bx      r1
        .arm

/* Three timer-0 interrupts, 1000 ticks of MCLK/2 apart, through slot pISR_TIMER0 in the
   controller's vectored mode; the handler counts them in count_tick. */
        .global wait_ticks
        .type   wait_ticks, %function
wait_ticks:
        stmfd   sp!, {r4, lr}
        mov     r0, #0x9                /* auto-reload and start */
        ldr     r1, =999
        bl      start_timer0
        mrs     r1, cpsr
        bic     r1, r1, #0x80
        msr     cpsr_c, r1
3:      ldr     r1, =ticks
        ldr     r1, [r1]
        cmp     r1, #3
        blo     3b
        bl      stop_timer0
        ldr     r0, =ticks
        ldr     r0, [r0]
        ldmfd   sp!, {r4, pc}

/* Calls in a loop while timer 0 interrupts it twenty times: the interrupts land all over
   the loop, also between a BL and the first block of the function it calls. */
        .global calls_under_ticks
        .type   calls_under_ticks, %function
calls_under_ticks:
        stmfd   sp!, {r4, lr}
        mov     r0, #0x9                /* auto-reload and start */
        ldr     r1, =TICKS_AMONG_CALLS
        bl      start_timer0
        mrs     r1, cpsr
        bic     r1, r1, #0x80
        msr     cpsr_c, r1
4:      bl      level_c
        ldr     r1, =ticks
        ldr     r1, [r1]
        cmp     r1, #20
        blo     4b
        bl      stop_timer0
        ldmfd   sp!, {r4, pc}

/* Timer 0 through slot pISR_TIMER0, unmasked in the controller; r0 = how TCON runs it, r1 the
   ticks of MCLK/2 between interrupts less one (TCNTB0). */
        .type   start_timer0, %function
start_timer0:
        ldr     r2, =WTCON_ADDRESS
        mov     r3, #0
        str     r3, [r2]
        ldr     r2, =pISR_TIMER0
        ldr     r3, =timer0_isr
        str     r3, [r2]
        ldr     r2, =INTCON_ADDRESS
        mov     r3, #1                  /* vectored, IRQ line on, FIQ line off */
        str     r3, [r2]
        ldr     r2, =INTMSK_ADDRESS
        ldr     r3, =ALL_MASKED & ~(BIT_GLOBAL | BIT_TIMER0)
        str     r3, [r2]
        ldr     r2, =PWM_BASE
        mov     r3, #0
        str     r3, [r2, #TCFG0_OFFSET]
        str     r3, [r2, #TCFG1_OFFSET]
        str     r1, [r2, #TCNTB0_OFFSET]
        mov     r3, #0x2                /* manual update */
        str     r3, [r2, #TCON_OFFSET]
        str     r0, [r2, #TCON_OFFSET]
        bx      lr

/* Timer 0 stopped, the core's interrupts masked again. */
        .type   stop_timer0, %function
stop_timer0:
        mrs     r1, cpsr
        orr     r1, r1, #0x80
        msr     cpsr_c, r1
        ldr     r0, =TCON_ADDRESS
        mov     r1, #0
        str     r1, [r0]
        bx      lr

        .type   timer0_isr, %function
timer0_isr:
        stmfd   sp!, {r0-r3, r12, lr}
        bl      count_tick
        ldr     r0, =I_ISPC_ADDRESS
        ldr     r1, =BIT_TIMER0
        str     r1, [r0]
        ldmfd   sp!, {r0-r3, r12, lr}
        subs    pc, lr, #4

        .type   count_tick, %function
count_tick:
        ldr     r0, =ticks
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        bx      lr

        .ltorg
        .align  2
ticks:  .word   0
