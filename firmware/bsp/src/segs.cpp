// Seven-segment display. The latch cannot be read back, so the module remembers what it shows.
#include "segs.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"

// Bits 7..0 are segments a, b, c, dp, d, e, g, f; 0 lights a segment.
extern "C" const uint8 hex2segs[16] = {
    0x12, 0x9f, 0x31, 0x15, 0x9c, 0x54, 0x50, 0x1f,
    0x10, 0x14, 0x18, 0xd0, 0x72, 0x91, 0x70, 0x78,
};

static uint8 state = SEGS_OFF;

extern "C" void segs_init(void)
{
    power_on(GPIO);
    PCONB |= PCONB_PB6_MASK;  // PB6 = nGCS1: without it the latch's bank is never selected
    segs_off();
}

extern "C" void segs_off(void)
{
    state = SEGS_OFF;
    SEGS = state;
}

extern "C" void segs_putchar(uint8 n)
{
    state = n & 0xf;
    SEGS = hex2segs[state];
}

extern "C" uint8 segs_status(void)
{
    return state;
}
