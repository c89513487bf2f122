/* A console dialogue on the board's other parts: lights LED1 (PB9), shows 4 on the 7-segment
   digit, prints "ready", echoes what UART0 receives until a carriage return, prints "bye" and
   returns. */
        .arm
        .syntax unified
        .text
        .global main
main:
        push    {r4, lr}
        ldr     r1, =0x01d20000         @ ports
        ldr     r0, =0x5ff
        str     r0, [r1, #0x08]         @ PCONB: PB9 an output, PB6 nGCS1 for the latch's bank
        str     r0, [r1, #0x0c]         @ PDATB: PB9 low lights LED1, PB10 stays high
        ldr     r2, =0x02140000         @ the 7-segment latch
        mov     r0, #0x9c               @ segments b, c, f, g: "4"
        strb    r0, [r2]
        ldr     r4, =0x01d00000         @ UART0
        mov     r0, #3
        str     r0, [r4, #0x00]         @ ULCON0: 8 data bits, no parity, 1 stop bit
        mov     r0, #5
        str     r0, [r4, #0x04]         @ UCON0: receive and transmit by polling
        adr     r0, ready
        bl      puts
1:      ldr     r3, [r4, #0x10]         @ UTRSTAT0
        tst     r3, #1                  @ receive data ready
        beq     1b
        ldrb    r0, [r4, #0x24]         @ URXH0
        cmp     r0, #13
        beq     2f
        bl      putc
        b       1b
2:      adr     r0, bye
        bl      puts
3:      ldr     r3, [r4, #0x10]
        tst     r3, #4                  @ transmitter empty: the last bit is out
        beq     3b
        mov     r0, #0
        pop     {r4, pc}

@ r0: the byte to send
putc:   ldr     r3, [r4, #0x10]
        tst     r3, #2                  @ transmit buffer empty
        beq     putc
        strb    r0, [r4, #0x20]         @ UTXH0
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
