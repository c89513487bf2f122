// S3C44B0X registers and board addresses that more than one test file reads or writes, by the
// names the tests use; the addresses come from the chip and board descriptions (hardware/).
#pragma once

#include <cstdint>

#include "chip_addresses.h"

namespace board_registers {

constexpr uint32_t kPCOND = chip_addresses::PCOND, kPUPD = chip_addresses::PUPD;
constexpr uint32_t kPCONE = chip_addresses::PCONE, kPDATE = chip_addresses::PDATE, kPUPE = chip_addresses::PUPE;
constexpr uint32_t kPCONG = chip_addresses::PCONG, kEXTINT = chip_addresses::EXTINT;
constexpr uint32_t kWTCON = chip_addresses::WTCON;
constexpr uint32_t kADCCON = chip_addresses::ADCCON;
constexpr uint32_t kCLKCON = chip_addresses::CLKCON;
constexpr uint32_t kINTCON = chip_addresses::INTCON, kINTMOD = chip_addresses::INTMOD;
constexpr uint32_t kINTMSK = chip_addresses::INTMSK, kI_ISPC = chip_addresses::I_ISPC;
constexpr uint32_t kLCDCON1 = chip_addresses::LCDCON1;

// The handler table the board's ROM program dispatches through: one word per exception, then
// one per interrupt source.
constexpr uint32_t kISR_TABLE = board_addresses::HANDLER_TABLE;
// Top of the supervisor stack, as the ROM program sets it.
constexpr uint32_t kSVCSTACK = board_addresses::SVC_STACK;

}  // namespace board_registers
