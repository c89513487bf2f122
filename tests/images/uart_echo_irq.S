/* An echo by interrupt: UART0 with its FIFOs, the receive interrupt at 8 bytes and at the
   receive time-out (3 frames with nothing new), each byte sent back as it is taken, until a
   carriage return; then "bye" and main returns the number of bytes echoed. Shorter lines than
   the trigger level reach the program by the time-out alone. The core idles meanwhile. */
#include <s3cev40_board.h>
#include "irq_console.inc"

        .arm
        .syntax unified

        .equ    FIFOS_TRIGGER_8, 0x1 | 0x1 << 4     /* UFCON: FIFOs on, receive trigger 8 bytes */
        .equ    RX_INT_TX_POLL_TIMEOUT, 0x85        /* UCON: receive by interrupt with the time-out */

        .text
        .global main
main:
        stmfd   sp!, {r4, lr}
        stop_watchdog
        ldr     r4, =UART0_BASE
        mov     r0, #3
        str     r0, [r4, #ULCON0_OFFSET]        /* 8N1 */
        str     r0, [r4, #UBRDIV0_OFFSET]
        ldr     r0, =FIFOS_TRIGGER_8 | 0x6     /* and both FIFOs emptied */
        str     r0, [r4, #UFCON0_OFFSET]
        mov     r0, #RX_INT_TX_POLL_TIMEOUT
        str     r0, [r4, #UCON0_OFFSET]
        adr     r0, hello
        bl      puts
        take_irq SLOT_URXD0, receive_isr, BIT_URXD0
        idle_until done
        mrs     r1, cpsr
        orr     r1, r1, #0x80
        msr     cpsr_c, r1
        adr     r0, bye
        bl      puts
        drain_uart0
        ldr     r0, =echoed
        ldr     r0, [r0]
        ldmfd   sp!, {r4, pc}

/* Every byte the FIFO holds, taken and sent back; a carriage return ends the echo. */
receive_isr:
        stmfd   sp!, {r0-r4, lr}
        ldr     r4, =UART0_BASE
        ldr     r0, =I_ISPC_ADDRESS
        ldr     r1, =BIT_URXD0
        str     r1, [r0]
1:      ldr     r1, [r4, #UTRSTAT0_OFFSET]
        tst     r1, #1                          /* a byte received */
        beq     2f
        ldrb    r0, [r4, #URXH0_OFFSET]
        cmp     r0, #13
        ldreq   r1, =done
        moveq   r2, #1
        streq   r2, [r1]
        beq     1b
        bl      putc
        ldr     r1, =echoed
        ldr     r2, [r1]
        add     r2, r2, #1
        str     r2, [r1]
        b       1b
2:      ldmfd   sp!, {r0-r4, lr}
        subs    pc, lr, #4

/* r0: the byte to send, once the transmit FIFO has room (r4: UART0). */
putc:   ldr     r3, [r4, #UFSTAT0_OFFSET]
        tst     r3, #0x200                      /* transmit FIFO full */
        bne     putc
        strb    r0, [r4, #UTXH0_OFFSET]
        bx      lr

/* r0: the text to send, ends at a zero byte. */
puts:   stmfd   sp!, {r5, lr}
        mov     r5, r0
1:      ldrb    r0, [r5], #1
        cmp     r0, #0
        ldmfdeq sp!, {r5, pc}
        bl      putc
        b       1b

hello:  .asciz  "echo\n"
bye:    .asciz  "\nbye\n"
        .align  2
        .ltorg
echoed: .word   0
done:   .word   0
