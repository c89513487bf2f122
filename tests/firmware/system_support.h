// What the system-support tests share: register addresses, the register writes of one call,
// spinning the core for a number of cycles, and small ARM programs planted in SDRAM.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "../support/access_recorder.h"
#include "../support/arm_code.h"
#include "../support/board_registers.h"

namespace systest {

// Registers (S3C44B0X) and board addresses.
constexpr uint32_t kSYSCFG = chip_addresses::SYSCFG, kSBUSCON = chip_addresses::SBUSCON;
constexpr uint32_t kULCON0 = chip_addresses::ULCON0, kUCON0 = chip_addresses::UCON0;
constexpr uint32_t kUFCON0 = chip_addresses::UFCON0, kUMCON0 = chip_addresses::UMCON0;
constexpr uint32_t kUFSTAT0 = chip_addresses::UFSTAT0, kUTXH0 = chip_addresses::UTXH0, kUBRDIV0 = chip_addresses::UBRDIV0;
constexpr uint32_t kPCONA = chip_addresses::PCONA, kPDATA = chip_addresses::PDATA;
constexpr uint32_t kPCONB = chip_addresses::PCONB, kPDATB = chip_addresses::PDATB;
constexpr uint32_t kPCONC = chip_addresses::PCONC, kPDATC = chip_addresses::PDATC, kPUPC = chip_addresses::PUPC;
constexpr uint32_t kPDATD = chip_addresses::PDATD;
constexpr uint32_t kPCONF = chip_addresses::PCONF, kPDATF = chip_addresses::PDATF, kPUPF = chip_addresses::PUPF;
constexpr uint32_t kPDATG = chip_addresses::PDATG, kPUPG = chip_addresses::PUPG;
constexpr uint32_t kSPUCR = chip_addresses::SPUCR, kEXTINTPND = chip_addresses::EXTINTPND;
constexpr uint32_t kTCFG0 = chip_addresses::TCFG0, kTCFG1 = chip_addresses::TCFG1, kTCON = chip_addresses::TCON;
constexpr uint32_t kTCNTB0 = chip_addresses::TCNTB0, kTCMPB0 = chip_addresses::TCMPB0;
constexpr uint32_t kTCNTB3 = chip_addresses::TCNTB3, kTCNTO3 = chip_addresses::TCNTO3;
constexpr uint32_t kPLLCON = chip_addresses::PLLCON, kCLKSLOW = chip_addresses::CLKSLOW, kLOCKTIME = chip_addresses::LOCKTIME;
constexpr uint32_t kI_PSLV = chip_addresses::I_PSLV, kI_PMST = chip_addresses::I_PMST;
constexpr uint32_t kSEGS = 0x02140000;

using board_registers::kCLKCON;
using board_registers::kEXTINT;
using board_registers::kI_ISPC;
using board_registers::kINTCON;
using board_registers::kINTMOD;
using board_registers::kINTMSK;
using board_registers::kISR_TABLE;
using board_registers::kPCOND;
using board_registers::kPCONE;
using board_registers::kPCONG;
using board_registers::kPDATE;
using board_registers::kPUPD;
using board_registers::kPUPE;
using board_registers::kSVCSTACK;
using board_registers::kWTCON;

constexpr uint32_t kUSRSTACK = 0x0c7ff000, kUNDSTACK = 0x0c7ff200;
constexpr uint32_t kABTSTACK = 0x0c7ff300, kIRQSTACK = 0x0c7ff400, kFIQSTACK = 0x0c7ff500;
using arm_code::kScratch;
// Nothing answers there.
constexpr uint32_t kUnmapped = 0x05000000;

constexpr uint64_t kCyclesPerMs = 64000;  // at the 64 MHz of start-up

inline uint32_t reg(ev40::Board& board, uint32_t address) { return board.bus().cpu_read(address, 4); }
inline void set_reg(ev40::Board& board, uint32_t address, uint32_t value) { board.bus().cpu_write(address, value, 4); }

using Write = std::pair<uint32_t, uint32_t>;  // address, value

using ev40::testing::AccessRecorder;

inline std::vector<uint32_t> values_written(const AccessRecorder& recorder, uint32_t address)
{
    std::vector<uint32_t> out;
    for (const auto& [a, v] : recorder.writes())
        if (a == address) out.push_back(v);
    return out;
}

// Starts a fresh record of the register accesses.
inline void start_log(AccessRecorder& recorder)
{
    recorder.clear();
    recorder.start();
}

// Runs the firmware's own busy loop for about `cycles` cycles of the core.
inline void spin(ev40::Board& board, uint64_t cycles)
{
    EXPECT_THROW(board.call_budget(cycles, "_ZL9busy_loopj", 0xffffffffu), ev40::CallError);
}

// Runs a function that never returns (the fatal-error blink) for `cycles`.
template <typename... Args>
void run_for(ev40::Board& board, uint64_t cycles, const std::string& function, Args... args)
{
    EXPECT_THROW(board.call_budget(cycles, function, args...), ev40::CallError) << function << " returned";
}

using arm_code::arm_bl;
using arm_code::hex;
using arm_code::kBxLr;
using arm_code::kBxR1;
using arm_code::kLdrR0FromR1;
using arm_code::kMovR0Sp;
using arm_code::kNop;
using arm_code::kPopR4Pc;
using arm_code::kPushR4Lr;
using arm_code::kSwi0;
using arm_code::kUndefined;
using arm_code::plant;

// A caller of `function` that returns its stack pointer as it is after the call: the stack
// a function leaves its caller on.
inline uint32_t plant_sp_probe(ev40::Board& board, uint32_t at, const std::string& function)
{
    plant(board, at, {kPushR4Lr, arm_bl(at + 4, board.symbol(function)), kMovR0Sp, kPopR4Pc});
    return at;
}

}  // namespace systest
