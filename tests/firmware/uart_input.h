// Typing on UART0's receive line while a test's call runs: one byte per character time on
// the virtual clock, as a terminal at 115200 baud would send them. A byte the FIFO cannot
// take yet is offered again one character time later, so nothing typed is lost.
#pragma once

#include <cstdint>
#include <string>

#include "board/board.h"
#include "front/board_io.h"

class UartTyping {
public:
    // 10 bits (start, 8 data, stop) at 115200 baud, in cycles of the 64 MHz MCLK.
    static constexpr uint64_t kCharacterCycles = 64'000'000ull * 10 / 115200;

    UartTyping(ev40::Board& board, std::string text)
        : board_(board), text_(std::move(text)), event_("test typing on UART0", 0, [this](uint64_t) { tick(); })
    {
        board_.scheduler().schedule_in(event_, kCharacterCycles);
    }
    ~UartTyping() { board_.scheduler().cancel(event_); }
    UartTyping(const UartTyping&) = delete;
    UartTyping& operator=(const UartTyping&) = delete;

    bool done() const { return next_ == text_.size(); }

private:
    void tick()
    {
        if (!done() && ev40::board_io::uart0_receive(board_, uint8_t(text_[next_]))) ++next_;
        if (!done()) board_.scheduler().schedule_in(event_, kCharacterCycles);
    }

    ev40::Board& board_;
    std::string text_;
    size_t next_ = 0;
    ev40::Event event_;
};
