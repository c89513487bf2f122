// Observers of a running firmware call that leave the image untouched: entries to a function
// (with their first argument and, on request, a picture of the frame buffer at that moment)
// and the frame buffer as it stands after each write of its last byte.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "board/board.h"

namespace ev40 {

inline constexpr uint32_t kLcdBufferSize = 38400;
using Frame = std::vector<uint8_t>;

// Counts the entries to a firmware function. Entry n (1-based) happens after everything the
// caller did before its nth call, so for sw_delay_ms it shows the screen that the nth pause holds.
class EntryProbe {
public:
    EntryProbe(Board& board, const std::string& function, std::set<size_t> frames_at = {});
    ~EntryProbe();
    EntryProbe(const EntryProbe&) = delete;
    EntryProbe& operator=(const EntryProbe&) = delete;

    // r0-r3 and the first stack word: the first five arguments of each entry.
    using Args = std::array<uint32_t, 5>;
    const std::vector<Args>& args() const { return args_; }
    std::vector<uint32_t> first_args() const;
    size_t entries() const { return args_.size(); }
    // The frame buffer at entry n, for each n asked for at construction that was reached.
    const Frame& frame_at(size_t entry) const;

private:
    static void on_code(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    Board& board_;
    uint32_t address_;
    uint32_t lcd_;
    uc_hook hook_{};
    std::set<size_t> frames_at_;
    std::vector<Args> args_;
    std::vector<std::pair<size_t, Frame>> frames_;
};

// The frame buffer after each processor write that reaches its last byte: one frame per pass
// of a loop that rewrites the buffer in ascending order.
class LastByteProbe {
public:
    explicit LastByteProbe(Board& board);
    ~LastByteProbe();
    LastByteProbe(const LastByteProbe&) = delete;
    LastByteProbe& operator=(const LastByteProbe&) = delete;

    const std::vector<Frame>& frames() const { return frames_; }

private:
    static void on_write(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                         void* self);
    Board& board_;
    uint32_t lcd_;
    uc_hook hook_{};
    std::vector<Frame> frames_;
};

}  // namespace ev40
