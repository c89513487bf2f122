/* A line on UART1, polled, and main returns once its last bit is out. */
#include <s3cev40_board.h>

        .arm
        .syntax unified
        .text
        .global main
main:
        ldr     r1, =UART1_BASE
        mov     r0, #3
        str     r0, [r1, #ULCON1_OFFSET]        /* 8N1 */
        mov     r0, #5
        str     r0, [r1, #UCON1_OFFSET]         /* polled */
        adr     r2, text
1:      ldrb    r0, [r2], #1
        cmp     r0, #0
        beq     3f
2:      ldr     r3, [r1, #UTRSTAT1_OFFSET]
        tst     r3, #2                          /* transmit buffer empty */
        beq     2b
        strb    r0, [r1, #UTXH1_OFFSET]
        b       1b
3:      ldr     r3, [r1, #UTRSTAT1_OFFSET]
        tst     r3, #4                          /* transmitter empty */
        beq     3b
        mov     r0, #0
        bx      lr

text:   .asciz  "hello on UART1\n"
        .align  2
