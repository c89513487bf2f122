/* A plain program that is not the photo frame: a line on UART0, polled, then main returns. */
#include <s3cev40_board.h>

        .arm
        .syntax unified
        .text
        .global main
main:
        ldr     r1, =UART0_BASE
        mov     r0, #3
        str     r0, [r1, #ULCON0_OFFSET] @ 8 data bits, no parity, 1 stop bit
        mov     r0, #5
        str     r0, [r1, #UCON0_OFFSET] @ receive and transmit by polling
        adr     r2, message
1:      ldrb    r0, [r2], #1
        cmp     r0, #0
        beq     3f
2:      ldr     r3, [r1, #UTRSTAT0_OFFSET]
        tst     r3, #2                  @ transmit buffer empty
        beq     2b
        strb    r0, [r1, #UTXH0_OFFSET]
        b       1b
3:      ldr     r3, [r1, #UTRSTAT0_OFFSET]
        tst     r3, #4                  @ transmitter empty: the last bit is out
        beq     3b
        mov     r0, #0
        bx      lr
message:
        .asciz  "hello from a plain image\n"
