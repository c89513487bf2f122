// What the system module's own sources share: the status-register operations (the only
// place outside the handlers where C reaches the core's CPSR) and the start-up steps that
// live in the vector and banner sources.
#ifndef SYSTEM_INTERNAL_H
#define SYSTEM_INTERNAL_H

#include "common_types.h"

#define PSR_MODE_MASK 0x1f
#define PSR_THUMB (1 << 5)
#define PSR_FIQ_DISABLE (1 << 6)
#define PSR_IRQ_DISABLE (1 << 7)

static inline uint32 cpsr_read(void)
{
    uint32 psr;
    asm volatile("mrs %0, cpsr" : "=r"(psr));
    return psr;
}

// Writes the control byte (mode, T, F, I); the flags are left alone.
static inline void cpsr_write_control(uint32 psr)
{
    asm volatile("msr cpsr_c, %0" : : "r"(psr) : "memory");
}

#define GET_OPMODE(mode_p) (*(mode_p) = uint8(cpsr_read() & PSR_MODE_MASK))
// Changes the banked stack pointer with the mode: only for code that manages its stack
// itself (sys_recovery does the same in assembly).
#define SET_OPMODE(mode) cpsr_write_control((cpsr_read() & ~uint32(PSR_MODE_MASK)) | (mode))
#define SET_IRQFLAG(value) \
    cpsr_write_control((cpsr_read() & ~uint32(PSR_IRQ_DISABLE)) | (uint32(value) << 7))
#define SET_FIQFLAG(value) \
    cpsr_write_control((cpsr_read() & ~uint32(PSR_FIQ_DISABLE)) | (uint32(value) << 6))

extern "C" {
// Every slot of the handler table but the reset one and the reserved one.
void install_dummy_isr(void);
// The system banner on UART0.
void show_sys_info(void);
}

#endif
