// The two semihosting calls a kernel makes, ARM or Thumb: text to the host's console, and the
// end of the run.
#pragma once

#include <stdint.h>

static inline uint32_t semihost(uint32_t op, const void* arg)
{
    register uint32_t r0 __asm__("r0") = op;
    register const void* r1 __asm__("r1") = arg;
#ifdef __thumb__
    __asm__ volatile("svc 0xab" : "+r"(r0) : "r"(r1) : "memory");
#else
    __asm__ volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
#endif
    return r0;
}

// "NAME checksum 0123abcd" on a line, then the end of the run.
__attribute__((noreturn)) static inline void report_and_exit(const char* name, uint32_t checksum)
{
    char line[64];
    unsigned n = 0;
    while (*name && n < 40) line[n++] = *name++;
    const char* label = " checksum ";
    while (*label) line[n++] = *label++;
    for (int shift = 28; shift >= 0; shift -= 4) line[n++] = "0123456789abcdef"[(checksum >> shift) & 15];
    line[n++] = '\n';
    line[n] = 0;
    semihost(0x04, line);                        // SYS_WRITE0
    semihost(0x18, (const void*)0x20026);        // SYS_EXIT, ADP_Stopped_ApplicationExit
    for (;;) {
    }
}

// A small generator, so that the data are the same on every machine.
static inline uint32_t next_random(uint32_t* state)
{
    *state = *state * 1664525u + 1013904223u;
    return *state;
}
