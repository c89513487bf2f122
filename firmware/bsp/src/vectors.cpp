// Dummy handlers of the handler table and the fatal-error report they all end in.
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "segs.h"
#include "system.h"
#include "system_internal.h"
#include "uart.h"

// Handler, code shown on the display, and what to take from the exception's link register to
// reach the instruction to report: the one after a SWI or an undefined instruction (0), the
// interrupted or aborted-on-fetch one (4), the one whose data access aborted (8).
// The order is the order of installation.
#define DUMMY_ISRS(X)   \
    X(SWI, 0x0, 0)      \
    X(UNDEF, 0x1, 0)    \
    X(IRQ, 0x2, 4)      \
    X(FIQ, 0x3, 4)      \
    X(PABORT, 0x4, 4)   \
    X(DABORT, 0x5, 8)   \
    X(ADC, 0xb, 4)      \
    X(RTC, 0xa, 4)      \
    X(UTXD1, 0xc, 4)    \
    X(UTXD0, 0x9, 4)    \
    X(SIO, 0xf, 4)      \
    X(IIC, 0xc, 4)      \
    X(URXD1, 0xc, 4)    \
    X(URXD0, 0x8, 4)    \
    X(TIMER5, 0xe, 4)   \
    X(TIMER4, 0xe, 4)   \
    X(TIMER3, 0xe, 4)   \
    X(TIMER2, 0xe, 4)   \
    X(TIMER1, 0xe, 4)   \
    X(TIMER0, 0xe, 4)   \
    X(UERR01, 0xc, 4)   \
    X(WDT, 0xe, 4)      \
    X(BDMA1, 0xd, 4)    \
    X(BDMA0, 0xd, 4)    \
    X(ZDMA1, 0xd, 4)    \
    X(ZDMA0, 0xd, 4)    \
    X(TICK, 0xa, 4)     \
    X(PB, 0x6, 4)       \
    X(ETHERNET, 0xf, 4) \
    X(TS, 0xb, 4)       \
    X(KEYPAD, 0x7, 4)   \
    X(USB, 0xf, 4)

#define BLINK_PASSES 100000

// Passes of an empty loop: the blink rate follows the processor clock, no timer is used.
static void blink_wait(void)
{
    for (volatile uint32 i = 0; i < BLINK_PASSES; i = i + 1)
        ;
}

// Called from the handlers' assembly only, hence "used" and C names.
extern "C" {
__attribute__((used, noreturn)) static void fatalerror(uint8 code, const char *msg, uint32 addr)
{
    uart0_puts("\n\n*** ERROR FATAL: ");
    uart0_puts(msg);
    uart0_puts("\n*** DIRECCION: 0x");
    uart0_puthex(addr);

    PCONB = 0x14f;  // PB9 and PB10 outputs, as at start-up
    for (;;) {
        segs_putchar(code);
        PDATB = 0;
        blink_wait();
        SEGS = SEGS_OFF;  // straight to the latch: the display module keeps its digit
        PDATB = PDATB_PB9_MASK | PDATB_PB10_MASK;
        blink_wait();
    }
}
}

// Exception entry, in the exception's mode and on its stack: the registers a call may change
// are saved, then the link register is copied (less its offset) before anything else can
// change it, and the report is entered with its code and message. The message lies after
// the call, which never returns.
#define DEFINE_DUMMY_ISR(source, code, offset)                         \
    extern "C" __attribute__((naked)) void isr_##source##_dummy(void) \
    {                                                                  \
        asm("stmfd sp!, {r0-r3, r12, lr}\n\t"                          \
            "sub r2, lr, #" #offset "\n\t"                             \
            "mov r0, #" #code "\n\t"                                   \
            "adr r1, 1f\n\t"                                           \
            "bl fatalerror\n"                                          \
            "1:\n\t"                                                   \
            ".asciz \"ejecutando isr_" #source "_dummy\"\n\t"          \
            ".balign 4");                                              \
    }

DUMMY_ISRS(DEFINE_DUMMY_ISR)

#define INSTALL_DUMMY_ISR(source, code, offset) pISR_##source = uint32(isr_##source##_dummy);

extern "C" void install_dummy_isr(void)
{
    DUMMY_ISRS(INSTALL_DUMMY_ISR)
}
