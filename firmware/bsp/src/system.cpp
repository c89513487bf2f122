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
    PDATA = 0xffffffff;
    PCONA = c.pcona;
    PDATB = 0xffffffff;
    PCONB = c.pconb;
    PDATC = 0xffffffff;
    PCONC = c.pconc;
    PUPC = c.pupc;
    PDATD = 0xffffffff;
    PCOND = c.pcond;
    PUPD = c.pupd;
    PDATE = 0xffffffff;
    PCONE = c.pcone;
    PUPE = c.pupe;
    PDATF = 0xffffffff;
    PCONF = c.pconf;
    PUPF = c.pupf;
    PDATG = 0xffffffff;
    PCONG = c.pcong;
    PUPG = c.pupg;
    SPUCR = 7;
    EXTINT = c.extint;
}

// First a neutral state (outputs high, pull-ups off, falling edges), then the board's.
static void port_init(void)
{
    static const port_config neutral = {
        0xfe, 0x14f, 0x55555555, 0xffffffff, 0x5555, 0xffffffff, 0x15555, 0xffffffff,
        0x2555, 0xffffffff, 0x5555, 0xffffffff, 0x22222222,
    };
    static const port_config board = {
        0xfe, 0x14f, 0x5ff555ff, 0x94fb, 0xaaaa, 0xff, 0x255a9, 0xfb,
        0x251a, 0x74, 0xf5ff, 0x30, 0x22000220,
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
    clk_normal = 64000000;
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
