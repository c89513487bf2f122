// Board start-up from the loader's state, the clocks, the ports, and the stack move that
// brings a start in another privileged mode into supervisor mode; also the heap and idle.
//
// This file is built with -mapcs-frame: sys_init then keeps an APCS frame record, which
// sys_recovery's stack move relies on. From its frame pointer down, a record holds the
// saved pc word, the return address (lr), the caller's sp and the caller's fp, followed by
// the callee-saved registers the function pushed:
//     mov ip, sp ; stmfd sp!, {..., fp, ip, lr, pc} ; sub fp, ip, #4
#include "system.h"

#include "s3c44b0x.h"
#include "s3cev40.h"
#include "segs.h"
#include "system_internal.h"
#include "uart.h"

#define STRINGIFY_(x) #x
#define STRINGIFY(x) STRINGIFY_(x)

// (56 + 8) x 8 MHz / ((2 + 2) x 2^1)
#define PLL_64MHZ ((56 << PLLCON_MDIV_SHIFT) | (2 << PLLCON_PDIV_SHIFT) | (1 << PLLCON_SDIV_SHIFT))
#define SLOW_DIV_8 8       // CLKIN / (2 x 8), slow mode off, PLL on
#define ALL_CLOCKS_ON 0x7ff8

// A pin's field in its port's configuration register, or an external line's in EXTINT, holding
// one of the codes the chip names: PIN(PCONC, PC4, OUTPUT) is pin PC4 as an output.
#define PIN(reg, pin, code) (reg##_##pin##_##code << reg##_##pin##_SHIFT)
// Every bit: every pin high, every pull-up off, also past a port's last pin.
#define ALL_ONES 0xffffffff
// The pins of ports A and B that take their functions, in both passes: PA1..PA7; PB0..PB3,
// PB6 (nGCS1, the 7-segment latch's bank) and PB8.
#define PCONA_FUNCTIONS \
    (PCONA_PA1_MASK | PCONA_PA2_MASK | PCONA_PA3_MASK | PCONA_PA4_MASK | PCONA_PA5_MASK | PCONA_PA6_MASK | \
     PCONA_PA7_MASK)
#define PCONB_FUNCTIONS \
    (PCONB_PB0_MASK | PCONB_PB1_MASK | PCONB_PB2_MASK | PCONB_PB3_MASK | PCONB_PB6_MASK | PCONB_PB8_MASK)

extern "C" {
extern const char _image_end[];
}

extern "C" {
uint32 mclk = CLKIN;
}
static uint32 clk_normal = CLKIN;
// Recorded for whoever inspects the board; slow mode is never selected, so nothing reads it.
__attribute__((used)) static uint32 clk_slow = CLKIN;
static const char *heap_base = _image_end;

// Moves the live stack of the current exception mode to the supervisor stack, keeping every
// word at the same distance below its top, and returns into the caller in supervisor mode
// one distance lower. Any other mode, or none, stops here: the console is not up yet.
//
// Written in assembly so that nothing lives in memory while the stack moves. Registers:
//   r4 sp, r5 fp, r1 the mode's stack top, r6 diffStacks, r2 addrSrc, r3 addrDst.
// The words are moved from sp upwards: the destination lies diffStacks below its source,
// so a word is only overwritten after it has been copied, also where the ranges overlap.
// In the two innermost frame records (this one and sys_init's) the saved sp and fp are
// lowered; the caller's saved fp only when it points into the moved stack, since code
// built without APCS frames uses fp as an ordinary register. FIQ mode banks r8-r12, so
// r4-r10 and the record are restored from the moved stack after the mode switch.
__attribute__((naked, noinline)) static void sys_recovery(void)
{
    asm("mov    ip, sp\n\t"
        "stmfd  sp!, {r4-r10, fp, ip, lr, pc}\n\t"
        "sub    fp, ip, #4\n\t"
        "mov    r4, sp\n\t"
        "mov    r5, fp\n\t"
        // GET_OPMODE, and the stack top of that mode
        "mrs    r0, cpsr\n\t"
        "and    r0, r0, #" STRINGIFY(PSR_MODE_MASK) "\n\t"
        "mov    r1, #0\n\t"
        "cmp    r0, #" STRINGIFY(IRQMODE) "\n\t"
        "ldreq  r1, =" STRINGIFY(IRQSTACK) "\n\t"
        "cmp    r0, #" STRINGIFY(FIQMODE) "\n\t"
        "ldreq  r1, =" STRINGIFY(FIQSTACK) "\n\t"
        "cmp    r0, #" STRINGIFY(ABTMODE) "\n\t"
        "ldreq  r1, =" STRINGIFY(ABTSTACK) "\n\t"
        "cmp    r0, #" STRINGIFY(UNDMODE) "\n\t"
        "ldreq  r1, =" STRINGIFY(UNDSTACK) "\n\t"
        "cmp    r1, #0\n"
        "1:\n\t"
        "beq    1b\n\t"
        "ldr    r6, =" STRINGIFY(SVCSTACK) "\n\t"
        "sub    r6, r1, r6\n\t"
        // the move
        "mov    r2, r4\n\t"
        "sub    r3, r4, r6\n"
        "2:\n\t"
        "cmp    r2, r1\n\t"
        "ldrlo  r0, [r2], #4\n\t"
        "strlo  r0, [r3], #4\n\t"
        "blo    2b\n\t"
        // this routine's record, moved: saved sp and fp
        "sub    r0, r5, r6\n\t"
        "ldr    r2, [r0, #-8]\n\t"
        "sub    r2, r2, r6\n\t"
        "str    r2, [r0, #-8]\n\t"
        "ldr    r2, [r0, #-12]\n\t"
        "sub    r2, r2, r6\n\t"
        "str    r2, [r0, #-12]\n\t"
        // sys_init's record, found through the adjusted saved fp
        "mov    r0, r2\n\t"
        "ldr    r2, [r0, #-8]\n\t"
        "sub    r2, r2, r6\n\t"
        "str    r2, [r0, #-8]\n\t"
        "ldr    r2, [r0, #-12]\n\t"
        "cmp    r2, r4\n\t"
        "blo    3f\n\t"
        "cmp    r2, r1\n\t"
        "bhs    3f\n\t"
        "sub    r2, r2, r6\n\t"
        "str    r2, [r0, #-12]\n"
        "3:\n\t"
        // SET_OPMODE(SVCMODE): interrupt-disable and state bits kept
        "mrs    r0, cpsr\n\t"
        "bic    r0, r0, #" STRINGIFY(PSR_MODE_MASK) "\n\t"
        "orr    r0, r0, #" STRINGIFY(SVCMODE) "\n\t"
        "msr    cpsr_c, r0\n\t"
        "sub    sp, r4, r6\n\t"
        "sub    fp, r5, r6\n\t"
        "ldmdb  fp, {r4-r10, fp, sp, pc}\n\t"
        ".ltorg");
}

struct port_config {
    uint32 pcona, pconb;
    uint32 pconc, pupc;
    uint32 pcond, pupd;
    uint32 pcone, pupe;
    uint32 pconf, pupf;
    uint32 pcong, pupg;
    uint32 extint;
};

// Per port: data first, so an output comes up at the level already latched, then the
// configuration, then the pull-ups.
static void port_configure(const port_config &c)
{
    PDATA = ALL_ONES;
    PCONA = c.pcona;
    PDATB = ALL_ONES;
    PCONB = c.pconb;
    PDATC = ALL_ONES;
    PCONC = c.pconc;
    PUPC = c.pupc;
    PDATD = ALL_ONES;
    PCOND = c.pcond;
    PUPD = c.pupd;
    PDATE = ALL_ONES;
    PCONE = c.pcone;
    PUPE = c.pupe;
    PDATF = ALL_ONES;
    PCONF = c.pconf;
    PUPF = c.pupf;
    PDATG = ALL_ONES;
    PCONG = c.pcong;
    PUPG = c.pupg;
    // data-bus pull-ups off, memory pins keep their level in stop mode
    SPUCR = SPUCR_SPUCR0_MASK | SPUCR_SPUCR1_MASK | SPUCR_HZ_STOP_MASK;
    EXTINT = c.extint;
}

// First a neutral state (outputs high, pull-ups off, falling edges), then the board's.
// Ports A and B take one bit per pin, set for the pin's function, clear for an output; a
// pull-up bit set switches that pin's pull-up off.
static void port_init(void)
{
    static const port_config neutral = {
        .pcona = PCONA_FUNCTIONS,
        .pconb = PCONB_FUNCTIONS,
        .pconc = PIN(PCONC, PC0, OUTPUT) | PIN(PCONC, PC1, OUTPUT) | PIN(PCONC, PC2, OUTPUT) |
                 PIN(PCONC, PC3, OUTPUT) | PIN(PCONC, PC4, OUTPUT) | PIN(PCONC, PC5, OUTPUT) |
                 PIN(PCONC, PC6, OUTPUT) | PIN(PCONC, PC7, OUTPUT) | PIN(PCONC, PC8, OUTPUT) |
                 PIN(PCONC, PC9, OUTPUT) | PIN(PCONC, PC10, OUTPUT) | PIN(PCONC, PC11, OUTPUT) |
                 PIN(PCONC, PC12, OUTPUT) | PIN(PCONC, PC13, OUTPUT) | PIN(PCONC, PC14, OUTPUT) |
                 PIN(PCONC, PC15, OUTPUT),
        .pupc = ALL_ONES,
        .pcond = PIN(PCOND, PD0, OUTPUT) | PIN(PCOND, PD1, OUTPUT) | PIN(PCOND, PD2, OUTPUT) |
                 PIN(PCOND, PD3, OUTPUT) | PIN(PCOND, PD4, OUTPUT) | PIN(PCOND, PD5, OUTPUT) |
                 PIN(PCOND, PD6, OUTPUT) | PIN(PCOND, PD7, OUTPUT),
        .pupd = ALL_ONES,
        .pcone = PIN(PCONE, PE0, OUTPUT) | PIN(PCONE, PE1, OUTPUT) | PIN(PCONE, PE2, OUTPUT) |
                 PIN(PCONE, PE3, OUTPUT) | PIN(PCONE, PE4, OUTPUT) | PIN(PCONE, PE5, OUTPUT) |
                 PIN(PCONE, PE6, OUTPUT) | PIN(PCONE, PE7, OUTPUT) | PIN(PCONE, PE8, OUTPUT),
        .pupe = ALL_ONES,
        .pconf = PIN(PCONF, PF0, OUTPUT) | PIN(PCONF, PF1, OUTPUT) | PIN(PCONF, PF2, OUTPUT) |
                 PIN(PCONF, PF3, OUTPUT) | PIN(PCONF, PF4, OUTPUT) | PIN(PCONF, PF5, OUTPUT) |
                 PIN(PCONF, PF6, OUTPUT) | PIN(PCONF, PF7, INPUT) | PIN(PCONF, PF8, INPUT),
        .pupf = ALL_ONES,
        .pcong = PIN(PCONG, PG0, OUTPUT) | PIN(PCONG, PG1, OUTPUT) | PIN(PCONG, PG2, OUTPUT) |
                 PIN(PCONG, PG3, OUTPUT) | PIN(PCONG, PG4, OUTPUT) | PIN(PCONG, PG5, OUTPUT) |
                 PIN(PCONG, PG6, OUTPUT) | PIN(PCONG, PG7, OUTPUT),
        .pupg = ALL_ONES,
        .extint = PIN(EXTINT, EINT0, FALLING) | PIN(EXTINT, EINT1, FALLING) | PIN(EXTINT, EINT2, FALLING) |
                  PIN(EXTINT, EINT3, FALLING) | PIN(EXTINT, EINT4, FALLING) | PIN(EXTINT, EINT5, FALLING) |
                  PIN(EXTINT, EINT6, FALLING) | PIN(EXTINT, EINT7, FALLING),
    };
    static const port_config board = {
        .pcona = PCONA_FUNCTIONS,
        .pconb = PCONB_FUNCTIONS,
        .pconc = PIN(PCONC, PC0, FUNCTION2) | PIN(PCONC, PC1, FUNCTION2) | PIN(PCONC, PC2, FUNCTION2) |
                 PIN(PCONC, PC3, FUNCTION2) | PIN(PCONC, PC4, OUTPUT) | PIN(PCONC, PC5, OUTPUT) |
                 PIN(PCONC, PC6, OUTPUT) | PIN(PCONC, PC7, OUTPUT) | PIN(PCONC, PC8, OUTPUT) |
                 PIN(PCONC, PC9, OUTPUT) | PIN(PCONC, PC10, FUNCTION2) | PIN(PCONC, PC11, FUNCTION2) |
                 PIN(PCONC, PC12, FUNCTION2) | PIN(PCONC, PC13, FUNCTION2) | PIN(PCONC, PC14, OUTPUT) |
                 PIN(PCONC, PC15, OUTPUT),
        .pupc = PUPC_PC0_MASK | PUPC_PC1_MASK | PUPC_PC3_MASK | PUPC_PC4_MASK | PUPC_PC5_MASK | PUPC_PC6_MASK |
                PUPC_PC7_MASK | PUPC_PC10_MASK | PUPC_PC12_MASK | PUPC_PC15_MASK,
        // the LCD controller's lines
        .pcond = PIN(PCOND, PD0, FUNCTION1) | PIN(PCOND, PD1, FUNCTION1) | PIN(PCOND, PD2, FUNCTION1) |
                 PIN(PCOND, PD3, FUNCTION1) | PIN(PCOND, PD4, FUNCTION1) | PIN(PCOND, PD5, FUNCTION1) |
                 PIN(PCOND, PD6, FUNCTION1) | PIN(PCOND, PD7, FUNCTION1),
        .pupd = PUPD_PD0_MASK | PUPD_PD1_MASK | PUPD_PD2_MASK | PUPD_PD3_MASK | PUPD_PD4_MASK | PUPD_PD5_MASK |
                PUPD_PD6_MASK | PUPD_PD7_MASK,
        // PE4..PE7 drive the touch plates
        .pcone = PIN(PCONE, PE0, OUTPUT) | PIN(PCONE, PE1, FUNCTION1) | PIN(PCONE, PE2, FUNCTION1) |
                 PIN(PCONE, PE3, FUNCTION1) | PIN(PCONE, PE4, OUTPUT) | PIN(PCONE, PE5, OUTPUT) |
                 PIN(PCONE, PE6, OUTPUT) | PIN(PCONE, PE7, OUTPUT) | PIN(PCONE, PE8, FUNCTION1),
        .pupe = PUPE_PE0_MASK | PUPE_PE1_MASK | PUPE_PE3_MASK | PUPE_PE4_MASK | PUPE_PE5_MASK | PUPE_PE6_MASK |
                PUPE_PE7_MASK,
        .pconf = PIN(PCONF, PF0, FUNCTION1) | PIN(PCONF, PF1, FUNCTION1) | PIN(PCONF, PF2, OUTPUT) |
                 PIN(PCONF, PF3, INPUT) | PIN(PCONF, PF4, OUTPUT) | PIN(PCONF, PF5, OUTPUT) |
                 PIN(PCONF, PF6, OUTPUT) | PIN(PCONF, PF7, INPUT) | PIN(PCONF, PF8, INPUT),
        .pupf = PUPF_PF2_MASK | PUPF_PF4_MASK | PUPF_PF5_MASK | PUPF_PF6_MASK,
        // PG0..PG3, PG6 and PG7 the external interrupt lines
        .pcong = PIN(PCONG, PG0, FUNCTION2) | PIN(PCONG, PG1, FUNCTION2) | PIN(PCONG, PG2, FUNCTION2) |
                 PIN(PCONG, PG3, FUNCTION2) | PIN(PCONG, PG4, OUTPUT) | PIN(PCONG, PG5, OUTPUT) |
                 PIN(PCONG, PG6, FUNCTION2) | PIN(PCONG, PG7, FUNCTION2),
        .pupg = PUPG_PG4_MASK | PUPG_PG5_MASK,
        .extint = PIN(EXTINT, EINT0, LOW_LEVEL) | PIN(EXTINT, EINT1, FALLING) | PIN(EXTINT, EINT2, FALLING) |
                  PIN(EXTINT, EINT3, LOW_LEVEL) | PIN(EXTINT, EINT4, LOW_LEVEL) | PIN(EXTINT, EINT5, LOW_LEVEL) |
                  PIN(EXTINT, EINT6, FALLING) | PIN(EXTINT, EINT7, FALLING),
    };
    port_configure(neutral);
    port_configure(board);
}

extern "C" void sys_init(void)
{
    uint8 mode;

    WTCON = 0;
    INTMSK = 0xffffffff;
    GET_OPMODE(&mode);
    if (mode != SVCMODE)
        sys_recovery();

    LOCKTIME = 0xfff;
    PLLCON = PLL_64MHZ;
    clk_normal = MCLK_START_UP;
    CLKSLOW = SLOW_DIV_8;
    clk_slow = CLKIN / (2 * SLOW_DIV_8);
    CLKCON = ALL_CLOCKS_ON;
    mclk = clk_normal;

    SBUSCON = 0x8000001b;  // fixed bus-master priorities
    SYSCFG = 0;            // cache off
    I_PMST = 0x1f1b;
    I_PSLV = 0x1b1b1b1b;
    INTMOD = 0;            // every source an IRQ
    install_dummy_isr();
    EXTINTPND = 0xffffffff;
    I_ISPC = 0xffffffff;
    INTCON = 1;            // vectored IRQ line on, FIQ line off
    SET_IRQFLAG(0);
    SET_FIQFLAG(1);

    port_init();
    segs_init();
    uart0_init();
    show_sys_info();
}

extern "C" void *getmem(uint32 nbytes)
{
    uint32 p = uint32(heap_base);
    if (p & 3)
        p = (p & ~3u) + 4;
    heap_base = (const char *)(p + nbytes);
    return (void *)p;
}

extern "C" void sleep(void)
{
    CLKCON |= CLKCON_IDLE_MASK;  // the core stops here until an interrupt
    CLKCON &= ~CLKCON_IDLE_MASK;
}
