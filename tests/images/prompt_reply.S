/* A prompt without a line feed, then the answer echoed back when the line ends (carriage
   return): "name? " ... "hello, NAME", left in UART0's FIFO as main returns. */
        .arm
        .syntax unified
        .text
        .global main
main:
        push    {r4, r5, lr}
        ldr     r1, =0x01d30000         @ WTCON: the watchdog off, for an answer that takes a while
        mov     r0, #0
        str     r0, [r1]
        ldr     r4, =0x01d00000         @ UART0
        mov     r0, #3
        str     r0, [r4, #0x00]         @ ULCON0: 8 data bits, no parity, 1 stop bit
        mov     r0, #5
        str     r0, [r4, #0x04]         @ UCON0: receive and transmit by polling
        mov     r0, #1
        str     r0, [r4, #0x08]         @ UFCON0: the 16-byte FIFOs
        adr     r0, prompt
        bl      puts
        ldr     r5, =name
1:      ldr     r3, [r4, #0x18]         @ UFSTAT0
        tst     r3, #0xf                @ bytes in the receive FIFO
        beq     1b
        ldrb    r0, [r4, #0x24]         @ URXH0
        cmp     r0, #13
        strbne  r0, [r5], #1
        bne     1b
        mov     r0, #0
        strb    r0, [r5]
        adr     r0, hello
        bl      puts
        ldr     r0, =name
        bl      puts
        mov     r0, #0                  @ returns with the answer still in the transmit FIFO
        pop     {r4, r5, pc}

@ r0: the text to send, ends at a zero byte; waits for room in the transmit FIFO
puts:   ldrb    r1, [r0], #1
        cmp     r1, #0
        bxeq    lr
2:      ldr     r3, [r4, #0x18]         @ UFSTAT0
        tst     r3, #1 << 9             @ transmit FIFO full
        bne     2b
        strb    r1, [r4, #0x20]         @ UTXH0
        b       puts

prompt: .asciz  "name? "
hello:  .asciz  "hello, "
        .align  2
        .ltorg
        .data
name:   .space  64
