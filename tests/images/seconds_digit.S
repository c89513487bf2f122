/* A counter of its own: `digit` in SDRAM goes up by one after each delay loop (about a third of
   a second at the 8 MHz of the crystal), for ever; the debugger's watch and reverse tests
   follow its writes. */
        .arm
        .syntax unified
        .text
        .global main
main:
        ldr     r1, =0x01d30000         @ WTCON: the watchdog off
        mov     r0, #0
        str     r0, [r1]
        ldr     r1, =digit
1:      ldr     r2, =900000             @ about 3 cycles a pass
2:      subs    r2, r2, #1
        bne     2b
        ldr     r0, [r1]
        add     r0, r0, #1
        str     r0, [r1]                @ the watched write
        b       1b

        .data
        .align  2
        .global digit
digit:  .word   0
