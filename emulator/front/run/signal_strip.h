// The window's strip of chosen signals (key L): each signal's recent changes, kept for the last
// kKeptPs of virtual time, for a front end to draw scrolling with the board's time. Recording
// starts when the strip opens and nothing is computed while it is closed; where the board
// goes back in time (the rewind, a state loaded) the strip starts again from there.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "observe/board_signals.h"

namespace ev40 {

class SignalStrip final : public SignalSink {
public:
    static constexpr uint64_t kKeptPs = Clock::kPicosPerSecond / 10;
    static constexpr size_t kMaxChanges = 1 << 16;  // a signal's, kept at most

    // `selection` flags the signals shown (parse_signal_selection).
    SignalStrip(Board& board, std::vector<bool> selection);
    ~SignalStrip();
    SignalStrip(const SignalStrip&) = delete;
    SignalStrip& operator=(const SignalStrip&) = delete;

    // Takes every change up to the board's time.
    void refresh();
    uint64_t now_ps() const { return now_ps_; }

    struct Row {
        std::string name;
        Level before;                                    // before the first change kept
        std::deque<std::pair<uint64_t, Level>> changes;  // picoseconds, level
        // The level at a time, as far as the strip knows.
        Level at(uint64_t ps) const;
    };
    const std::vector<Row>& rows() const { return rows_; }

    void begin(uint64_t ps, const std::vector<Level>& levels) override;
    void change(uint64_t ps, uint32_t signal, Level level) override;
    void end(uint64_t ps) override;

private:
    void start();

    Board& board_;
    std::vector<bool> selection_;
    std::vector<int> row_of_;  // each signal's row, -1 when not shown
    std::vector<Row> rows_;
    std::unique_ptr<BoardSignals> signals_;
    uint64_t now_ps_ = 0;
};

}  // namespace ev40
