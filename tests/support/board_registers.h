// S3C44B0X registers and board addresses that more than one test file reads or writes.
#pragma once

#include <cstdint>

namespace board_registers {

constexpr uint32_t kPCOND = 0x01d2001c, kPUPD = 0x01d20024;
constexpr uint32_t kPCONE = 0x01d20028, kPDATE = 0x01d2002c, kPUPE = 0x01d20030;
constexpr uint32_t kPCONG = 0x01d20040, kEXTINT = 0x01d20050;
constexpr uint32_t kWTCON = 0x01d30000;
constexpr uint32_t kADCCON = 0x01d40000;
constexpr uint32_t kCLKCON = 0x01d80004;
constexpr uint32_t kINTCON = 0x01e00000, kINTMOD = 0x01e00008, kINTMSK = 0x01e0000c, kI_ISPC = 0x01e00024;
constexpr uint32_t kLCDCON1 = 0x01f00000;

// The handler table the board's ROM program dispatches through: one word per exception, then
// one per interrupt source.
constexpr uint32_t kISR_TABLE = 0x0c7fff00;
// Top of the supervisor stack, as the ROM program sets it.
constexpr uint32_t kSVCSTACK = 0x0c7ff100;

}  // namespace board_registers
