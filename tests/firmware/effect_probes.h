// Observers of a running firmware call. EntryProbe counts the entries to a function through a
// branch patched over its first instruction into the loaded image (the ELF is not changed): a
// trampoline in free SDRAM logs the arguments, can stop the run at the nth entry with an
// undefined instruction, and then runs the displaced instruction and the rest of the function,
// or returns at once. LastByteProbe shows the frame buffer after each write of its last byte.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

namespace ev40 {

inline constexpr uint32_t kLcdBufferSize = 38400;
using Frame = std::vector<uint8_t>;

class EntryProbe {
public:
    enum class Mode {
        Chain,    // the function then runs as usual
        Replace,  // the function returns at once (for sw_delay_ms: pauses cost no time)
    };
    // stop_at: 0 never stops; n > 0 ends the call at the nth entry (a CallError), before the
    // function runs, so the state is the one its caller built before that call.
    EntryProbe(Board& board, const std::string& function, Mode mode, uint32_t stop_at = 0);
    ~EntryProbe();
    EntryProbe(const EntryProbe&) = delete;
    EntryProbe& operator=(const EntryProbe&) = delete;

    // r0-r3 and the caller's first stack word: the first five arguments of each entry.
    using Args = std::array<uint32_t, 5>;
    std::vector<Args> args() const;
    std::vector<uint32_t> first_args() const;
    uint32_t entries() const;

private:
    Board& board_;
    uint32_t function_;
    uint32_t original_;
    uint32_t stop_at_;
};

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
