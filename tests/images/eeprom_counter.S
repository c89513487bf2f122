/* Counts its runs in the board's serial EEPROM: reads the byte at address 0 (0xff, a part never
   written, counts as 0), prints it, writes it back one more with a byte write, waits for the
   write cycle by acknowledge polling, reads it back and prints that. main returns 0. */
#include <s3cev40_board.h>

        .arm
        .syntax unified
        .text
        .global main
main:
        push    {r4-r6, lr}
        bl      uart_init
        ldr     r4, =IIC_BASE
        mov     r0, #0x8f               @ acknowledge on, IICCLK MCLK / 16, SCL IICCLK / 16
        str     r0, [r4, #IICCON_OFFSET]
        mov     r0, #0x10               @ serial output on
        str     r0, [r4, #IICSTAT_OFFSET]

        mov     r0, #0
        bl      eeprom_read_byte
        cmp     r0, #0xff
        moveq   r0, #0
        mov     r6, r0
        ldr     r0, =run_text
        bl      uart_text
        mov     r0, r6
        bl      uart_hex_line

        mov     r0, #EEPROM_DEVICE      @ a byte write: the word address, then the byte
        mov     r1, #0xf0
        bl      iic_start
        mov     r0, #0
        bl      iic_send
        add     r0, r6, #1
        bl      iic_send
        mov     r0, #0xd0
        bl      iic_stop
        bl      eeprom_wait_written

        mov     r0, #0
        bl      eeprom_read_byte
        mov     r6, r0
        ldr     r0, =stored_text
        bl      uart_text
        mov     r0, r6
        bl      uart_hex_line
        bl      uart_flush
        mov     r0, #0
        pop     {r4-r6, pc}

#include "iic_routines.inc"

run_text:
        .asciz  "eeprom: run "
stored_text:
        .asciz  "eeprom: stored "
        .align  2
        .ltorg
