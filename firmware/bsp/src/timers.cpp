// PWM timers: software delays calibrated against timer 3, timer-3 delays, stopwatch and
// time-out (always polled), and timer 0 as an interrupt source for a caller's handler.
#include "timers.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

// TCON groups of timers 0 and 3: start, manual update, output inverter, auto-reload.
#define TCON_TIMER0 (TCON_START0_MASK | TCON_UPDATE0_MASK | TCON_INVERTER0_MASK | TCON_RELOAD0_MASK)
#define TCON_TIMER3 (TCON_START3_MASK | TCON_UPDATE3_MASK | TCON_INVERTER3_MASK | TCON_RELOAD3_MASK)

#define CALIBRATION_LOOPS 1000000
// Timer-3 ticks per second while the stopwatch runs.
#define STOPWATCH_HZ 10000

static uint32 loop_ms;
static uint32 loop_s;

// The one busy-wait loop of the firmware: the calibration and every software delay run this
// very code. The counter lives in memory (volatile), so every pass loads, tests, decrements
// and stores it whatever the optimisation, and costs the same in both uses.
__attribute__((noinline)) static void busy_loop(uint32 n)
{
    volatile uint32 count = n;
    while (count != 0)
        count = count - 1;
}

static void set_field(volatile uint32 &reg, uint32 mask, unsigned shift, uint32 value)
{
    reg = (reg & ~mask) | (value << shift);
}

// bits: the group's bits in place.
static void set_timer3_group(uint32 bits)
{
    set_field(TCON, TCON_TIMER3, 0, bits);
}

static void set_timer0_group(uint32 bits)
{
    set_field(TCON, TCON_TIMER0, 0, bits);
}

static void set_timer3_clock(uint32 prescaler, uint32 divider)
{
    set_field(TCFG0, TCFG0_PRESCALER1_MASK, TCFG0_PRESCALER1_SHIFT, prescaler);
    set_field(TCFG1, TCFG1_MUX3_MASK, TCFG1_MUX3_SHIFT, divider);
}

static void set_timer0_clock(uint32 prescaler, uint32 divider)
{
    set_field(TCFG0, TCFG0_PRESCALER0_MASK, TCFG0_PRESCALER0_SHIFT, prescaler);
    set_field(TCFG1, TCFG1_MUX0_MASK, TCFG1_MUX0_SHIFT, divider);
}

// Loads TCNTB3 into the counter and starts it once, without auto-reload.
static void timer3_run_once(uint16 count)
{
    TCNTB3 = count;
    set_timer3_group(TCON_UPDATE3_MASK);
    set_timer3_group(TCON_START3_MASK);
}

static void timer3_wait_loaded(void)
{
    while (TCNTO3 == 0)
        ;
}

static void timer3_wait_expired(void)
{
    while (TCNTO3 != 0)
        ;
}

// 10 kHz for any MCLK that is a multiple of 320 kHz up to 81.92 MHz.
static void timer3_stopwatch_clock(void)
{
    set_timer3_clock(uint8(uint8(mclk / (32 * STOPWATCH_HZ)) - 1), TCFG1_MUX3_DIV32);
}

static void sw_delay_init(void)
{
    timer3_start();
    busy_loop(CALIBRATION_LOOPS);
    uint32 ticks = timer3_stop();

    // A loop too fast to register a tick is taken as one tick; a rate beyond 32 bits
    // saturates instead of wrapping to a short delay.
    if (ticks == 0)
        ticks = 1;
    unsigned long long per_s = (unsigned long long)CALIBRATION_LOOPS * STOPWATCH_HZ / ticks;
    loop_s = per_s > 0xffffffffull ? 0xffffffffu : uint32(per_s);
    loop_ms = loop_s / 1000;
}

extern "C" void timers_init(void)
{
    power_on(TIMER);
    TCFG0 = 0;
    TCFG1 = 0;
    TCNTB0 = 0;
    TCMPB0 = 0;
    TCNTB1 = 0;
    TCMPB1 = 0;
    TCNTB2 = 0;
    TCMPB2 = 0;
    TCNTB3 = 0;
    TCMPB3 = 0;
    TCNTB4 = 0;
    TCMPB4 = 0;
    TCNTB5 = 0;
    // manual update of all six, all stopped
    TCON = TCON_UPDATE0_MASK | TCON_UPDATE1_MASK | TCON_UPDATE2_MASK | TCON_UPDATE3_MASK | TCON_UPDATE4_MASK |
           TCON_UPDATE5_MASK;
    TCON = 0;
    sw_delay_init();
}

extern "C" void sw_delay_ms(uint16 n)
{
    busy_loop(loop_ms * n);
}

extern "C" void sw_delay_s(uint16 n)
{
    busy_loop(loop_s * n);
}

extern "C" void timer3_delay_ms(uint16 n)
{
    for (; n > 0; n--) {
        set_timer3_clock(0, TCFG1_MUX3_DIV2);
        timer3_run_once(uint16(mclk / 2000));
        timer3_wait_loaded();
        timer3_wait_expired();
    }
}

extern "C" void timer3_delay_s(uint16 n)
{
    for (; n > 0; n--) {
        set_timer3_clock(63, TCFG1_MUX3_DIV32);
        timer3_run_once(uint16(mclk >> 11));
        timer3_wait_loaded();
        timer3_wait_expired();
    }
}

extern "C" void timer3_start(void)
{
    timer3_stopwatch_clock();
    timer3_run_once(0xffff);
    timer3_wait_loaded();
}

extern "C" uint16 timer3_stop(void)
{
    TCON &= ~TCON_START3_MASK;
    return uint16(0xffff - TCNTO3);
}

extern "C" void timer3_start_timeout(uint16 n)
{
    timer3_stopwatch_clock();
    timer3_run_once(n);
    // A count of 0 never reads non-zero: the time-out is armed already expired.
    if (n != 0)
        timer3_wait_loaded();
}

extern "C" uint16 timer3_timeout(void)
{
    return TCNTO3 == 0 ? TRUE : FALSE;
}

// Steps common to both open calls: clocks, handler, pending request cleared, unmasked.
static void timer0_install(void (*isr)(void))
{
    CLKCON |= CLKCON_TIMER_MASK | CLKCON_BDMA_MASK;  // directly
    pISR_TIMER0 = uint32(isr);
    I_ISPC = BIT_TIMER0;
    INTMSK &= ~(BIT_GLOBAL | BIT_TIMER0);
}

extern "C" void timer0_open_tick(void (*isr)(void), uint16 tps)
{
    timer0_install(isr);
    // Timer clocks for a 64 MHz MCLK: 40 kHz, 400 kHz, 4 MHz, 32 MHz.
    if (tps > 0 && tps <= 10) {
        set_timer0_clock(49, TCFG1_MUX0_DIV32);
        TCNTB0 = uint16(40000 / tps);
    } else if (tps > 10 && tps <= 100) {
        set_timer0_clock(4, TCFG1_MUX0_DIV32);
        TCNTB0 = uint16(400000 / tps);
    } else if (tps > 100 && tps <= 1000) {
        set_timer0_clock(0, TCFG1_MUX0_DIV16);
        TCNTB0 = uint16(4000000 / tps);
    } else if (tps > 1000) {
        set_timer0_clock(0, TCFG1_MUX0_DIV2);
        TCNTB0 = uint16(32000000 / tps);
    }
    set_timer0_group(TCON_RELOAD0_MASK | TCON_UPDATE0_MASK);
    set_timer0_group(TCON_RELOAD0_MASK | TCON_START0_MASK);
}

extern "C" void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode)
{
    timer0_install(isr);
    set_timer0_clock(199, TCFG1_MUX0_DIV32);  // 10 kHz at 64 MHz
    TCNTB0 = uint16(ms * 10);
    // The auto-reload bit is the mode itself.
    set_timer0_group(uint32(mode << TCON_RELOAD0_SHIFT) | TCON_UPDATE0_MASK);
    set_timer0_group(uint32(mode << TCON_RELOAD0_SHIFT) | TCON_START0_MASK);
}

extern "C" void timer0_close(void)
{
    TCNTB0 = 0;
    TCMPB0 = 0;
    set_timer0_group(TCON_UPDATE0_MASK);
    set_timer0_group(0);
    INTMSK |= BIT_TIMER0;
    pISR_TIMER0 = uint32(isr_TIMER0_dummy);
}
