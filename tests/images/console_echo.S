/* A console dialogue on the board's other parts: lights LED1 (PB9), shows 4 on the 7-segment
   digit, prints "ready", echoes what UART0 receives until a carriage return, prints "bye" and
   returns. */
#include <s3cev40_board.h>

        .arm
        .syntax unified
        .text
        .global main
main:
        push    {r4, lr}
        ldr     r1, =PORTS_BASE
        ldr     r0, =0x5ff
        str     r0, [r1, #PCONB_OFFSET] @ PB9 an output, PB6 nGCS1 for the latch's bank
        str     r0, [r1, #PDATB_OFFSET] @ PB9 low lights LED1, PB10 stays high
        ldr     r2, =SEGS_ADDRESS
        mov     r0, #0x9c               @ segments b, c, f, g: "4"
        strb    r0, [r2]
        ldr     r4, =UART0_BASE
        mov     r0, #3
        str     r0, [r4, #ULCON0_OFFSET] @ 8 data bits, no parity, 1 stop bit
        mov     r0, #5
        str     r0, [r4, #UCON0_OFFSET] @ receive and transmit by polling
        adr     r0, ready
        bl      puts
1:      ldr     r3, [r4, #UTRSTAT0_OFFSET]
        tst     r3, #1                  @ receive data ready
        beq     1b
        ldrb    r0, [r4, #URXH0_OFFSET]
        cmp     r0, #13
        beq     2f
        bl      putc
        b       1b
2:      adr     r0, bye
        bl      puts
3:      ldr     r3, [r4, #UTRSTAT0_OFFSET]
        tst     r3, #4                  @ transmitter empty: the last bit is out
        beq     3b
        mov     r0, #0
        pop     {r4, pc}

@ r0: the byte to send
putc:   ldr     r3, [r4, #UTRSTAT0_OFFSET]
        tst     r3, #2                  @ transmit buffer empty
        beq     putc
        strb    r0, [r4, #UTXH0_OFFSET]
        bx      lr

@ r0: the text to send, ends at a zero byte
puts:   push    {r5, lr}
        mov     r5, r0
1:      ldrb    r0, [r5], #1
        cmp     r0, #0
        popeq   {r5, pc}
        bl      putc
        b       1b

ready:  .asciz  "ready\n"
bye:    .asciz  "\nbye\n"
        .align  2
