// One stream of named board events: register accesses, interrupts, exceptions, DMA transfers,
// LCD frames, the pen, UART bytes, the passes fast-forward skipped, a part's output signals
// changing and the board's state replaced. The devices, the bus, the board and fast-forward
// emit into it; the peripheral trace, the profiler, the signals' readers and the inspectors
// listen, each to the kinds it asks for. Nobody listening is the usual case, so every emit is
// inline and costs one test of a bit; an event is built and delivered only while someone
// listens to its kind, and only to those who do.
//
// Events are delivered synchronously, in the order they happen, stamped with the clock's
// cycle and virtual time at the moment of the emit. Pointers in an event (names, the reads
// of a skip) are valid only during the delivery.
#pragma once

#include <cstdint>
#include <vector>

namespace ev40 {

class Clock;

enum class BoardEventKind : uint8_t {
    RegisterRead,   // access
    RegisterWrite,  // access, before the device takes the value
    IrqRaised,      // interrupt: a source's pending bit was set
    IrqTaken,       // interrupt: the core entered the IRQ (or FIQ) for this source
    IrqCleared,     // interrupt: a source's pending bit was cleared
    Exception,      // exception: the core entered an exception (interrupts included)
    DmaStart,       // dma
    DmaEnd,         // dma: the terminal count was reached
    LcdFrame,       // frame: what the panel shows, at each refresh (while a front end shows it)
    PenDown,        // pen
    PenUp,          // pen
    UartTx,         // uart: a byte left the transmit shift register
    UartRx,         // uart: a byte arrived in the receive FIFO
    Skip,           // skip: fast-forward jumped over passes of a waiting loop
    Signals,        // signals: a part's outputs may have changed; its readers look at it again
    StateReplaced,  // the board's state was put back (a state loaded, the reset button)
};

struct RegisterAccessEvent {
    uint32_t address;
    uint32_t value;  // what was read, or what is written (the access's bytes)
    uint32_t pc;     // the instruction making the access
    uint8_t bits;    // 8, 16 or 32
};

struct InterruptEvent {
    const char* source;  // INTPND's name for it: "TIMER0", "ZDMA0"
};

struct ExceptionEvent {
    const char* kind;  // "RESET", "UNDEF", "SWI", "PABORT", "DABORT", "IRQ", "FIQ"
    uint32_t from;     // the instruction it was taken at
};

struct DmaEvent {
    const char* channel;  // "ZDMA0"
    uint32_t source, destination;
    uint32_t count;  // bytes of the request
};

struct FrameEvent {
    uint64_t number;        // frames since the display was switched on
    const uint8_t* pixels;  // width x height grey levels, rows from the top, 0 (white) to 15 (black)
    uint16_t width, height;
    bool lit;               // false: the panel is dark (the display off, or a mode it cannot show)
    bool refresh;           // false: no refresh, the panel went dark at once (ENVID cleared, a reset)
};

struct PenEvent {
    int x, y;  // screen pixels (where it was lifted, for PenUp)
};

struct UartEvent {
    const char* channel;  // "UART0"
    uint8_t byte;
};

// A register a skipped loop reads, and how often each pass reads it.
struct SkippedRead {
    uint32_t address;
    uint32_t per_pass;
};

struct SkipEvent {
    uint64_t passes;
    uint64_t cycles;       // what those passes would have cost: the clock jumps by this
    uint32_t first, last;  // the loop's lowest and highest instruction
    const SkippedRead* reads;
    uint32_t read_count;
};

struct SignalsEvent {
    const char* part;  // the chip's block of the part ("PWM", "UART0", "PORTS"), or "SEGS"
};

struct StateEvent {
    uint64_t left_cycle;  // where the board was before: the state left ran up to this cycle
};

struct BoardEvent {
    BoardEventKind kind;
    uint64_t cycle = 0;        // MCLK cycles since power-on
    uint64_t picoseconds = 0;  // the same moment in virtual time
    union {
        RegisterAccessEvent access;
        InterruptEvent interrupt;
        ExceptionEvent exception;
        DmaEvent dma;
        FrameEvent frame;
        PenEvent pen;
        UartEvent uart;
        SkipEvent skip;
        SignalsEvent signals;
        StateEvent state;
    };
};

// Kinds of events, one bit each: what a listener asks for.
using BoardEventKinds = uint32_t;
constexpr BoardEventKinds event_kind(BoardEventKind kind) { return BoardEventKinds(1) << unsigned(kind); }
constexpr BoardEventKinds kAllBoardEvents = ~BoardEventKinds(0);

class BoardEventListener {
public:
    virtual void on_board_event(const BoardEvent& event) = 0;

protected:
    ~BoardEventListener() = default;
};

class BoardEvents {
public:
    explicit BoardEvents(const Clock& clock) : clock_(clock) {}

    // A listener gets the events of `kinds` until it unsubscribes (subscribing again changes
    // its kinds); neither may happen during a delivery.
    void subscribe(BoardEventListener& listener, BoardEventKinds kinds = kAllBoardEvents);
    void unsubscribe(BoardEventListener& listener);
    // Emitters whose arguments cost something to compute test these first.
    bool listening() const { return kinds_ != 0; }
    bool listening(BoardEventKind kind) const { return (kinds_ & event_kind(kind)) != 0; }

    void register_read(uint32_t address, uint32_t value, unsigned size, uint32_t pc)
    {
        if (listening(BoardEventKind::RegisterRead)) [[unlikely]]
            deliver({.kind = BoardEventKind::RegisterRead, .access = {address, value, pc, uint8_t(8 * size)}});
    }
    void register_write(uint32_t address, uint32_t value, unsigned size, uint32_t pc)
    {
        if (listening(BoardEventKind::RegisterWrite)) [[unlikely]]
            deliver({.kind = BoardEventKind::RegisterWrite, .access = {address, value, pc, uint8_t(8 * size)}});
    }
    void interrupt(BoardEventKind kind, const char* source)
    {
        if (listening(kind)) [[unlikely]]
            deliver({.kind = kind, .interrupt = {source}});
    }
    void exception(const char* kind, uint32_t from)
    {
        if (listening(BoardEventKind::Exception)) [[unlikely]]
            deliver({.kind = BoardEventKind::Exception, .exception = {kind, from}});
    }
    void dma(BoardEventKind kind, const char* channel, uint32_t source, uint32_t destination, uint32_t count)
    {
        if (listening(kind)) [[unlikely]]
            deliver({.kind = kind, .dma = {channel, source, destination, count}});
    }
    void lcd_frame(const FrameEvent& frame)
    {
        if (listening(BoardEventKind::LcdFrame)) [[unlikely]]
            deliver({.kind = BoardEventKind::LcdFrame, .frame = frame});
    }
    void pen(bool down, int x, int y)
    {
        const BoardEventKind kind = down ? BoardEventKind::PenDown : BoardEventKind::PenUp;
        if (listening(kind)) [[unlikely]]
            deliver({.kind = kind, .pen = {x, y}});
    }
    void uart(BoardEventKind kind, const char* channel, uint8_t byte)
    {
        if (listening(kind)) [[unlikely]]
            deliver({.kind = kind, .uart = {channel, byte}});
    }
    void skip(const SkipEvent& skipped)
    {
        if (listening(BoardEventKind::Skip)) [[unlikely]]
            deliver({.kind = BoardEventKind::Skip, .skip = skipped});
    }

    // The part's outputs (pins, lines, a PWM output's waveform) may have changed: emitted after
    // the part has taken the change, so that a reader sees the new state.
    void signals(const char* part)
    {
        if (listening(BoardEventKind::Signals)) [[unlikely]]
            deliver({.kind = BoardEventKind::Signals, .signals = {part}});
    }
    void state_replaced(uint64_t left_cycle)
    {
        if (listening(BoardEventKind::StateReplaced)) [[unlikely]]
            deliver({.kind = BoardEventKind::StateReplaced, .state = {left_cycle}});
    }

private:
    void deliver(BoardEvent event);
    void gather_kinds();

    struct Subscription {
        BoardEventListener* listener;
        BoardEventKinds kinds;
    };

    const Clock& clock_;
    BoardEventKinds kinds_ = 0;  // what anyone listens to
    std::vector<Subscription> subscriptions_;
};

}  // namespace ev40
