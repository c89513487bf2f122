/* A tone through IIS, fed by ZDMA0: one period of a square wave (25 frames at +8000, 25 at -8000,
   the same on both channels) in memory, played round and round by the channel's auto-reload at
   31250 frames a second (MCLK 8 MHz, prescaler A giving 1, 256 fs): 625 Hz. After about half a
   second main stops the interface and returns 0. */
#include <s3cev40_board.h>

        .equ    FRAMES, 50
        .equ    LEVEL, 8000

        .arm
        .syntax unified
        .text
        .global main
main:
        push    {r4-r5, lr}
        ldr     r0, =period
        mov     r1, #0
        ldr     r2, =LEVEL
1:      cmp     r1, #(FRAMES / 2)
        movlo   r3, r2
        rsbhs   r3, r2, #0
        strh    r3, [r0], #2            @ left
        strh    r3, [r0], #2            @ right
        add     r1, r1, #1
        cmp     r1, #FRAMES
        blo     1b

        ldr     r4, =IIS_BASE
        ldr     r0, =0x89               @ master, transmit, 16 bits a channel, 256 fs, bit clock 32 fs
        str     r0, [r4, #IISMOD_OFFSET]
        mov     r0, #0x88               @ prescalers A and B: 8, a factor of 1
        str     r0, [r4, #IISPSR_OFFSET]
        mov     r0, #0xa00              @ transmit FIFO on, filled by DMA
        str     r0, [r4, #IISFCON_OFFSET]

        ldr     r5, =ZDMA0_BASE
        ldr     r0, =period
        orr     r0, r0, #0x50000000     @ half-words, the source incrementing
        str     r0, [r5, #ZDISRC0_OFFSET]
        ldr     r0, =(IISFIF_ADDRESS | 0x30000000)  @ the destination fixed
        str     r0, [r5, #ZDIDES0_OFFSET]
        ldr     r0, =(0x84200000 | (FRAMES * 4))  @ requests from IIS's transmit FIFO, handshake, unit, auto-reload
        str     r0, [r5, #ZDICNT0_OFFSET]
        orr     r0, r0, #0x00100000     @ enabled, in a write of its own
        str     r0, [r5, #ZDICNT0_OFFSET]
        mov     r0, #1                  @ start: armed for the requests
        str     r0, [r5, #ZDCON0_OFFSET]

        mov     r0, #0x23               @ transmit DMA requests, prescaler on, the interface started
        str     r0, [r4, #IISCON_OFFSET]
        ldr     r0, =400000
2:      subs    r0, r0, #1
        bne     2b
        mov     r0, #0
        str     r0, [r4, #IISCON_OFFSET]
        mov     r0, #3                  @ cancel the channel
        str     r0, [r5, #ZDCON0_OFFSET]
        mov     r0, #0
        pop     {r4-r5, pc}
        .ltorg

        .bss
        .align  2
period:
        .space  FRAMES * 4
