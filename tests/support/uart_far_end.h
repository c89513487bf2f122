// The far end of UART0 sending a text while a test's call runs, on the virtual clock. A byte
// the receive queue cannot take yet is offered again at the next tick, so nothing is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "board/board.h"
#include "devices/uart.h"

class UartFarEnd {
public:
    struct Pace {
        uint64_t interval_cycles;  // between ticks, in cycles of the 64 MHz MCLK
        bool burst;                // each tick sends all the queue takes (from the start), else one byte
    };
    // A terminal at 115200 baud: one byte per character time of 10 bits (start, 8 data, stop).
    static constexpr Pace kTyping{64'000'000ull * 10 / 115200, false};
    // As fast as the receive queue takes the bytes, looking again every millisecond.
    static constexpr Pace kFlood{64'000, true};

    UartFarEnd(ev40::Board& board, std::string text, Pace pace)
        : board_(board), text_(std::move(text)), pace_(pace),
          event_("test sending on UART0", 0, [this](uint64_t) { tick(); })
    {
        if (pace_.burst)
            tick();
        else
            board_.scheduler().schedule_in(event_, pace_.interval_cycles);
    }
    ~UartFarEnd() { board_.scheduler().cancel(event_); }
    UartFarEnd(const UartFarEnd&) = delete;
    UartFarEnd& operator=(const UartFarEnd&) = delete;

    bool done() const { return next_ == text_.size(); }

private:
    void tick()
    {
        while (!done() && board_.devices().uart0().receive(uint8_t(text_[next_]))) {
            ++next_;
            if (!pace_.burst) break;
        }
        if (!done()) board_.scheduler().schedule_in(event_, pace_.interval_cycles);
    }

    ev40::Board& board_;
    std::string text_;
    Pace pace_;
    size_t next_ = 0;
    ev40::Event event_;
};
