// Word loops of stores over SDRAM buffers: set, copy, exclusive-or. BUFFER_BYTES apart (and
// long), so the buffers may share the engine's TLB and page tables in different ways.
#include "semihost.h"

#ifndef BUFFER_BYTES
#define BUFFER_BYTES (64 * 1024)
#endif
#define WORDS (BUFFER_BYTES / 4)
#ifndef PASSES
#define PASSES (4000 * (64 * 1024) / BUFFER_BYTES)
#endif

static uint32_t buffers[3][WORDS];

static void set(uint32_t* d, uint32_t value)
{
    for (uint32_t i = 0; i < WORDS; ++i) d[i] = value + i;
}

static void copy(uint32_t* d, const uint32_t* s)
{
    for (uint32_t i = 0; i < WORDS; ++i) d[i] = s[i];
}

static void exclusive_or(uint32_t* d, const uint32_t* s)
{
    for (uint32_t i = 0; i < WORDS; ++i) d[i] ^= s[i];
}

int main(void)
{
    uint32_t checksum = 0;
    for (int pass = 0; pass < PASSES; ++pass) {
        set(buffers[0], (uint32_t)pass * 0x9e3779b9u);
        copy(buffers[1], buffers[0]);
        exclusive_or(buffers[2], buffers[1]);
        checksum = checksum * 33 + buffers[2][(uint32_t)pass % WORDS];
    }
    for (uint32_t i = 0; i < WORDS; ++i) checksum += buffers[2][i];
    report_and_exit("memory", checksum);
}
