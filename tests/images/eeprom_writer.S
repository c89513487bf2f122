/* Writes the board's serial EEPROM for ever: generation after generation, every page of it
   filled with the generation's number, page by page with page writes and acknowledge polling;
   "generation N" on the console after each. At any moment the part holds pages 0 to k of
   generation N and the rest of N - 1. */
#include <s3cev40_board.h>

        .arm
        .syntax unified
        .text
        .global main
main:
        push    {r4-r8, lr}
        bl      uart_init
        ldr     r4, =IIC_BASE
        mov     r0, #0x81               @ acknowledge on, IICCLK MCLK / 16, SCL IICCLK / 2: 250 kHz
        str     r0, [r4, #IICCON_OFFSET]
        mov     r0, #0x10
        str     r0, [r4, #IICSTAT_OFFSET]
        mov     r6, #1                  @ the generation
generation:
        mov     r7, #0                  @ the page's address
page:
        mov     r0, r7, lsr #7          @ the block, bits 3..1 of the address byte
        and     r0, r0, #0x0e
        orr     r0, r0, #EEPROM_DEVICE
        mov     r1, #0xf0
        bl      iic_start
        and     r0, r7, #0xff
        bl      iic_send
        mov     r8, #EEPROM_PAGE_BYTES
1:      mov     r0, r6
        bl      iic_send
        subs    r8, r8, #1
        bne     1b
        mov     r0, #0xd0
        bl      iic_stop
        bl      eeprom_wait_written
        add     r7, r7, #EEPROM_PAGE_BYTES
        cmp     r7, #EEPROM_BYTES
        blo     page
        ldr     r0, =generation_text
        bl      uart_text
        mov     r0, r6
        bl      uart_hex_line
        add     r6, r6, #1
        and     r6, r6, #0xff
        b       generation

#include "iic_routines.inc"

generation_text:
        .asciz  "generation "
        .align  2
        .ltorg
