// The board's signals (signal_list.h) through a run: what a logic analyzer on every pin would
// record, at the exact cycle of every change, handed in time order to a sink (the value-change
// dump, the window's strip).
//
// It listens on the board's event stream: a part's signal event (its outputs may have changed)
// and the interrupt controller's pending bits; between two of them the waves (signal_waves.h)
// give every edge, so passes fast-forward skipped are in the record at every edge they stand
// for. It never schedules anything and changes nothing of the run.
//
// Pins: an output shows its latch, an input what the board drives on it (the pen-down line,
// the touch plates) or high; PE1 in its function TxD0, PE2 (input or RxD0) the far end's line,
// PE3-PE7 in theirs TOUT0-4, PD7 VFRAME, PG0-PG7 as EINT0-7 inputs, PF0 and PF1 IIC's SCL and
// SDA, PF5, PF6 and PF8 IIS's LRCK, data out and bit clock; a pin in another function
// (the bus, the LCD's data and clock lines, unmodelled blocks) is unknown, x.
//
// A UART learns that a frame began only when it catches up, which may be after the time the
// frame began (never before the end of the frame before it): changes are handed on once no
// such frame can still come before them. A state put back later than the record goes on from
// there; one put back earlier than what the record holds ends the record (a dump cannot go back).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/board_events.h"
#include "observe/signal_list.h"
#include "observe/signal_waves.h"

namespace ev40 {

class SignalSink {
public:
    // Every signal's level at the start, then each change, in time order (picoseconds of
    // virtual time, never two changes of a signal at one time), then the end.
    virtual void begin(uint64_t ps, const std::vector<Level>& levels) = 0;
    virtual void change(uint64_t ps, uint32_t signal, Level level) = 0;
    virtual void end(uint64_t ps) = 0;

protected:
    ~SignalSink() = default;
};

class BoardSignals final : public BoardEventListener {
public:
    // Starts recording at the board's current time; `kept` flags the signals the sink is told
    // of (empty: all).
    BoardSignals(Board& board, SignalSink& sink, std::vector<bool> kept = {});
    ~BoardSignals();
    BoardSignals(const BoardSignals&) = delete;
    BoardSignals& operator=(const BoardSignals&) = delete;

    // Hands on every change settled by the board's current time.
    void settle();
    // Everything up to the board's current time, then the end; nothing more after it.
    void finish();
    bool ended() const { return ended_; }
    // Why the record ended before finish(): the board went back in time.
    const std::string& ended_early() const { return ended_early_; }

    void on_board_event(const BoardEvent& event) override;

private:
    // What drives a pin: its own latch or the board (level given), a wave's output, or nothing known.
    enum Source : uint8_t {
        kTout0, kTout1, kTout2, kTout3, kTout4, kTxd0, kRxd0, kVframe, kIicScl, kIicSda, kIisLrck, kIisSclk, kIisSdo,
        kSources
    };
    struct Change {
        uint64_t cycle;
        uint32_t signal;
        Level level;
    };
    struct Anchor {
        uint64_t cycle, ps;
        uint32_t hz;
    };

    void at(uint64_t cycle);
    void advance(uint64_t cycle);
    void on_signals(const char* part);
    void on_state_replaced(uint64_t left);
    void read_all();
    void read_pins();
    void read_interrupts();
    void read_uart(unsigned uart);
    void read_dma(unsigned channel);
    void read_lcd();
    void read_segs();
    void read_iic();
    void read_iis();
    void take_anchor();
    void reset_waves();
    void emit(uint64_t cycle, uint32_t signal, Level level);
    uint64_t horizon() const;
    void flush(uint64_t before);
    uint64_t picoseconds(uint64_t cycle) const;
    void end_at(uint64_t cycle);

    Board& board_;
    const BoardSignalList& list_;
    SignalSink& sink_;
    std::vector<bool> kept_;
    TimerOutputs timers_;
    std::vector<SerialLine> lines_;  // TXD0, RXD0, TXD1, RXD1
    FramePulse vframe_;
    std::vector<BusyLine> busy_;
    IicLines iic_;
    IisLines iis_;
    std::array<uint32_t, kSources> routed_pin_{};  // the pin each wave output drives, or none
    std::array<uint32_t, kSources> source_signal_{};
    std::vector<Level> levels_;     // each signal's latest change made
    std::vector<uint64_t> latest_;  // and its cycle
    std::vector<Level> handed_;     // what the sink was told last
    std::deque<Change> pending_;    // made, not handed on yet, in time order
    std::vector<Anchor> anchors_;   // MCLK and the time base from each cycle on
    uint64_t handed_until_ = 0;     // every change before this cycle was handed on
    uint64_t now_ = 0;
    bool ended_ = false;
    std::string ended_early_;
};

}  // namespace ev40
