// Small ARM programs planted in SDRAM by the tests: the encodings they are made of, where they
// go, and writing them to the board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"

namespace arm_code {

// Free SDRAM, far from the image, the pictures and the stacks, for planted code and buffers.
constexpr uint32_t kScratch = 0x0c400000;

constexpr uint32_t kNop = 0xe1a00000;
constexpr uint32_t kUndefined = 0xe7f000f0;  // permanently undefined
constexpr uint32_t kSwi0 = 0xef000000;
constexpr uint32_t kBxLr = 0xe12fff1e;
constexpr uint32_t kBxR1 = 0xe12fff11;
constexpr uint32_t kPushR4Lr = 0xe92d4010;
constexpr uint32_t kPopR4Pc = 0xe8bd8010;
constexpr uint32_t kMovR0Sp = 0xe1a0000d;
constexpr uint32_t kLdrR0FromR1 = 0xe5910000;  // ldr r0, [r1]
constexpr uint32_t kStrR0ToR1 = 0xe5810000;    // str r0, [r1]
constexpr uint32_t kBranchSelf = 0xeafffffe;   // b .

// Data-processing opcodes.
constexpr uint32_t kAnd = 0, kEor = 1, kSub = 2, kRsb = 3, kAdd = 4, kTst = 8, kTeq = 9, kCmp = 10, kCmn = 11,
                   kOrr = 12, kMov = 13, kBic = 14, kMvn = 15;
constexpr uint32_t kAlways = 0xe;

inline uint32_t data_imm(uint32_t op, bool s, unsigned rd, unsigned rn, uint32_t imm8, uint32_t rot = 0,
                         uint32_t cond = kAlways)
{
    return cond << 28 | 1u << 25 | op << 21 | uint32_t(s) << 20 | rn << 16 | rd << 12 | rot << 8 | (imm8 & 0xff);
}

// shift: bits 11-4 of the instruction, amount << 3 | type << 1 for a shift by an immediate.
inline uint32_t data_reg(uint32_t op, bool s, unsigned rd, unsigned rn, unsigned rm, uint32_t shift = 0)
{
    return kAlways << 28 | op << 21 | uint32_t(s) << 20 | rn << 16 | rd << 12 | shift << 4 | rm;
}

// A branch from word `at` of a piece of code to its word `target`.
inline uint32_t branch(uint32_t cond, size_t at, size_t target)
{
    return cond << 28 | 0x0a000000u | (uint32_t(int32_t(target) - int32_t(at) - 2) & 0x00ffffffu);
}

inline uint32_t arm_bl(uint32_t at, uint32_t target)
{
    return 0xeb000000u | (((target - (at + 8)) >> 2) & 0x00ffffffu);
}

// The words in the core's little-endian byte order.
inline std::vector<uint8_t> bytes_of(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> (8 * i)));
    return bytes;
}

inline void plant(ev40::Board& board, uint32_t address, const std::vector<uint32_t>& words)
{
    board.write_bytes(address, bytes_of(words));
}

inline std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

}  // namespace arm_code
