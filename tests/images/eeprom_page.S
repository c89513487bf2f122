/* A page write and a sequential read in the second block of the board's serial EEPROM: the
   four bytes 0x65 0x76 0x34 0x30 written at address 0x120 in one page write, the write cycle
   waited for by acknowledge polling, then the four read back from 0x120 (a random read going on
   sequentially) and printed, "page: 65 76 34 30". main returns 0. */
#include <s3cev40_board.h>

        .equ    BLOCK_DEVICE, EEPROM_DEVICE | 0x02  @ block 1: addresses 0x100 to 0x1ff
        .equ    WORD, 0x20
        .equ    COUNT, 4

        .arm
        .syntax unified
        .text
        .global main
main:
        push    {r4-r7, lr}
        bl      uart_init
        ldr     r4, =IIC_BASE
        mov     r0, #0x8f               @ acknowledge on, IICCLK MCLK / 16, SCL IICCLK / 16
        str     r0, [r4, #IICCON_OFFSET]
        mov     r0, #0x10               @ serial output on
        str     r0, [r4, #IICSTAT_OFFSET]

        mov     r0, #BLOCK_DEVICE       @ the page write: the word address, then the bytes
        mov     r1, #0xf0
        bl      iic_start
        mov     r0, #WORD
        bl      iic_send
        ldr     r5, =bytes
        mov     r6, #COUNT
1:      ldrb    r0, [r5], #1
        bl      iic_send
        subs    r6, r6, #1
        bne     1b
        mov     r0, #0xd0
        bl      iic_stop
        bl      eeprom_wait_written

        mov     r0, #BLOCK_DEVICE       @ the read: the word address alone, a repeated START
        mov     r1, #0xf0
        bl      iic_start
        mov     r0, #WORD
        bl      iic_send
        mov     r0, #(BLOCK_DEVICE | 1)
        mov     r1, #0xb0
        bl      iic_start
        ldr     r5, =read_back
        mov     r6, #COUNT
1:      subs    r6, r6, #1
        movne   r0, #1                  @ each byte acknowledged but the last
        moveq   r0, #0
        bl      iic_receive
        strb    r0, [r5], #1
        cmp     r6, #0
        bne     1b
        mov     r0, #0x90
        bl      iic_stop

        ldr     r0, =page_text
        bl      uart_text
        ldr     r5, =read_back
        mov     r6, #COUNT
1:      mov     r0, #' '
        bl      uart_put
        ldrb    r7, [r5], #1
        mov     r0, r7, lsr #4
        bl      hex_digit
        and     r0, r7, #0xf
        bl      hex_digit
        subs    r6, r6, #1
        bne     1b
        mov     r0, #'\n'
        bl      uart_put
        bl      uart_flush
        mov     r0, #0
        pop     {r4-r7, pc}

#include "iic_routines.inc"

bytes:
        .byte   0x65, 0x76, 0x34, 0x30
page_text:
        .asciz  "page:"
        .align  2
        .ltorg

        .bss
read_back:
        .space  COUNT
