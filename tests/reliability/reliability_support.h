// What the reliability tests share: free SDRAM for planted code and buffers, ARM encodings,
// and a strict write check for one call.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "../support/arm_code.h"

namespace rel {

using arm_code::kScratch;
constexpr uint32_t kUnmapped = 0x05000000;  // nothing answers there
constexpr uint32_t kRomBase = 0x00000000;
constexpr uint32_t kSdramBase = 0x0c000000, kSdramSize = 0x00800000;
constexpr uint32_t kArbol = 0x0c210000;
constexpr uint64_t kCyclesPerMs = 64000;  // after sys_init

using arm_code::arm_bl;
using arm_code::hex;
using arm_code::kBranchSelf;
using arm_code::kBxLr;
using arm_code::kBxR1;
using arm_code::kLdrR0FromR1;
using arm_code::kNop;
using arm_code::kStrR0ToR1;
using arm_code::kSwi0;
using arm_code::kUndefined;
using arm_code::plant;

struct Span {
    uint32_t begin, length;
    bool contains(uint32_t a) const { return a >= begin && a - begin < length; }
};

// One call under a guard stricter than the board's: the core may store only into the spans
// given and into the stack below the caller's SP (the callee's own frames); every other byte
// of SDRAM is compared before and after, which also catches what a DMA channel wrote.
class StrictWrites {
public:
    StrictWrites(ev40::Board& board, std::vector<Span> allowed) : board_(board), allowed_(std::move(allowed))
    {
        const uint32_t sp = board.cpu().reg(13);
        allowed_.push_back({sp - kStackDepth, kStackDepth});
        board.cpu().set_write_guard([this](uint32_t address, unsigned size) {
            for (const Span& s : allowed_)
                if (s.contains(address) && s.contains(address + size - 1)) return true;
            return false;
        });
        before_ = board.read_bytes(kSdramBase, kSdramSize);
    }
    // The board's own guard again, if it had one.
    ~StrictWrites()
    {
        if (!board_.options().guard) {
            board_.cpu().set_write_guard(nullptr);
            return;
        }
        const ev40::WriteGuard& guard = board_.write_guard();
        board_.cpu().set_write_guard([&guard](uint32_t address, unsigned size) { return guard.allowed(address, size); });
    }
    StrictWrites(const StrictWrites&) = delete;
    StrictWrites& operator=(const StrictWrites&) = delete;

    // "" when nothing outside the spans changed, else the first changed address and its count.
    std::string changes_outside() const
    {
        const std::vector<uint8_t> after = board_.read_bytes(kSdramBase, kSdramSize);
        uint32_t first = 0, count = 0;
        for (uint32_t i = 0; i < kSdramSize; ++i) {
            if (before_[i] == after[i]) continue;
            const uint32_t a = kSdramBase + i;
            if (std::any_of(allowed_.begin(), allowed_.end(), [a](const Span& s) { return s.contains(a); })) continue;
            if (count++ == 0) first = a;
        }
        if (count == 0) return "";
        return std::to_string(count) + " bytes changed outside, the first at 0x" + hex(first);
    }

private:
    static constexpr uint32_t kStackDepth = 0x10000;
    ev40::Board& board_;
    std::vector<Span> allowed_;
    std::vector<uint8_t> before_;
};

}  // namespace rel
