/* The cache and the write buffer timed: main times one loop with the cache off and again with
   the 8 KB cache on, on timer 4, and returns the two counts (off in bits 31..16, on in 15..0).
   The other functions are the device tests' probes, called by symbol. MCLK stays on the
   8 MHz crystal. */
#include <s3cev40_board.h>

        .arm
        .syntax unified
        .text
        .global main
main:
        push    {r4-r6, lr}
        ldr     r0, =WTCON_ADDRESS
        mov     r1, #0
        str     r1, [r0]
        bl      flush_cache
        mov     r0, #0                  /* cache off */
        bl      set_syscfg
        bl      timed_loop
        mov     r4, r0
        mov     r0, #6                  /* CM 3: the 8 KB cache */
        bl      set_syscfg
        bl      timed_loop
        orr     r0, r0, r4, lsl #16
        pop     {r4-r6, lr}
        bx      lr

/* timed_loop: timer 4's ticks (MCLK/2) over 500 passes of read_loop on a buffer in SDRAM. */
timed_loop:
        push    {r4, lr}
        ldr     r12, =PWM_BASE
        mov     r0, #0
        str     r0, [r12, #TCFG0_OFFSET]
        str     r0, [r12, #TCFG1_OFFSET]
        ldr     r0, =0xffff
        str     r0, [r12, #TCNTB4_OFFSET]
        ldr     r4, [r12, #TCON_OFFSET]
        bic     r4, r4, #0x00f00000     /* timer 4's group */
        orr     r1, r4, #0x00200000     /* manual update */
        str     r1, [r12, #TCON_OFFSET]
        orr     r1, r4, #0x00100000     /* start, one shot */
        str     r1, [r12, #TCON_OFFSET]
        ldr     r0, =buffer
        mov     r1, #500
        bl      read_loop
        ldr     r12, =PWM_BASE
        ldr     r1, [r12, #TCNTO4_OFFSET]
        str     r4, [r12, #TCON_OFFSET] /* stopped */
        ldr     r0, =0xffff
        sub     r0, r0, r1
        pop     {r4, lr}
        bx      lr

/* set_syscfg(r0): SYSCFG = r0. */
        .global set_syscfg
set_syscfg:
        ldr     r12, =SYSCFG_ADDRESS
        str     r0, [r12]
        bx      lr

/* set_noncacheable(r0): NCACHBE0 = r0. */
        .global set_noncacheable
set_noncacheable:
        ldr     r12, =NCACHBE0_ADDRESS
        str     r0, [r12]
        bx      lr

/* flush_cache: zeros to the 128 words of the LRU area, as the manual flushes. */
        .global flush_cache
flush_cache:
        ldr     r12, =0x10004000
        mov     r1, #0
        mov     r2, #128
1:      str     r1, [r12], #16
        subs    r2, r2, #1
        bne     1b
        bx      lr

/* read_loop(r0 address, r1 passes): two word loads a pass. */
        .global read_loop
read_loop:
1:      ldr     r2, [r0]
        ldr     r3, [r0, #4]
        subs    r1, r1, #1
        bne     1b
        bx      lr

/* store_loop(r0 address, r1 passes): one word store a pass. */
        .global store_loop
store_loop:
1:      str     r1, [r0]
        subs    r1, r1, #1
        bne     1b
        bx      lr

/* burst_loop(r0 address, r1 passes): eight words stored at once a pass, on up the buffer. */
        .global burst_loop
burst_loop:
        push    {r4-r9}
1:      stmia   r0!, {r2-r9}
        subs    r1, r1, #1
        bne     1b
        pop     {r4-r9}
        bx      lr

/* code_loop(r1 passes): no data access at all. */
        .global code_loop
code_loop:
1:      subs    r1, r1, #1
        bne     1b
        bx      lr

/* wait_while_pg0_high: polls port G until its pin 0 reads low. */
        .global wait_while_pg0_high
wait_while_pg0_high:
        ldr     r12, =PDATG_ADDRESS
1:      ldr     r2, [r12]
        tst     r2, #1
        bne     1b
        bx      lr

/* load_word(r0 address): the word there. store_word(r0 address, r1 value). */
        .global load_word
load_word:
        ldr     r0, [r0]
        bx      lr
        .global store_word
store_word:
        str     r1, [r0]
        bx      lr
        .ltorg

        .data
        .align  12                      /* a 4 KB block of its own, NCACHBE's unit */
        .global buffer
buffer: .space  16384
