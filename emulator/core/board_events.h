// One stream of named board events: register accesses, interrupts, exceptions, DMA transfers,
// LCD frames, the pen, UART bytes, the lines of the serial buses and the passes fast-forward
// skipped. The devices, the bus,
// the board and fast-forward emit into it; the peripheral trace, the profiler and the
// inspectors listen. Nobody listening is the usual case, so every emit is inline and costs
// one test of a flag; an event is built and delivered only while someone listens.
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
    LcdFrame,       // frame: the LCD controller refreshed the panel (while a front end shows it)
    PenDown,        // pen
    PenUp,          // pen
    UartTx,         // uart: a byte left the transmit shift register
    UartRx,         // uart: a byte arrived in the receive FIFO
    LineChanged,    // line: a device's signal changed (IIC's SCL and SDA, IIS's LRCK and data)
    Skip,           // skip: fast-forward jumped over passes of a waiting loop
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
    uint64_t number;  // frames since the display was switched on
};

struct PenEvent {
    int x, y;  // screen pixels (where it was lifted, for PenUp)
};

struct UartEvent {
    const char* channel;  // "UART0"
    uint8_t byte;
};

// A signal a device drives, as it changes: a level, or a word that a data line sends from now
// on, its most significant bit first, one bit a bit time of its bus (IIS's serial data).
struct LineEvent {
    const char* line;  // "IICSCL", "IICSDA", "IISLRCK", "IISSDO"
    uint32_t value;    // the level (0 or 1), or the word
    uint8_t bits;      // 1 for a level, else the word's bits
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
        LineEvent line;
        SkipEvent skip;
    };
};

class BoardEventListener {
public:
    virtual void on_board_event(const BoardEvent& event) = 0;

protected:
    ~BoardEventListener() = default;
};

class BoardEvents {
public:
    explicit BoardEvents(const Clock& clock) : clock_(clock) {}

    // A listener stays subscribed until it unsubscribes; neither may happen during a delivery.
    void subscribe(BoardEventListener& listener);
    void unsubscribe(BoardEventListener& listener);
    // Emitters whose arguments cost something to compute test this first.
    bool listening() const { return listening_; }

    void register_read(uint32_t address, uint32_t value, unsigned size, uint32_t pc)
    {
        if (listening_) [[unlikely]]
            deliver({.kind = BoardEventKind::RegisterRead, .access = {address, value, pc, uint8_t(8 * size)}});
    }
    void register_write(uint32_t address, uint32_t value, unsigned size, uint32_t pc)
    {
        if (listening_) [[unlikely]]
            deliver({.kind = BoardEventKind::RegisterWrite, .access = {address, value, pc, uint8_t(8 * size)}});
    }
    void interrupt(BoardEventKind kind, const char* source)
    {
        if (listening_) [[unlikely]]
            deliver({.kind = kind, .interrupt = {source}});
    }
    void exception(const char* kind, uint32_t from)
    {
        if (listening_) [[unlikely]]
            deliver({.kind = BoardEventKind::Exception, .exception = {kind, from}});
    }
    void dma(BoardEventKind kind, const char* channel, uint32_t source, uint32_t destination, uint32_t count)
    {
        if (listening_) [[unlikely]]
            deliver({.kind = kind, .dma = {channel, source, destination, count}});
    }
    void lcd_frame(uint64_t number)
    {
        if (listening_) [[unlikely]]
            deliver({.kind = BoardEventKind::LcdFrame, .frame = {number}});
    }
    void pen(bool down, int x, int y)
    {
        if (listening_) [[unlikely]]
            deliver({.kind = down ? BoardEventKind::PenDown : BoardEventKind::PenUp, .pen = {x, y}});
    }
    void uart(BoardEventKind kind, const char* channel, uint8_t byte)
    {
        if (listening_) [[unlikely]]
            deliver({.kind = kind, .uart = {channel, byte}});
    }
    void line(const char* name, uint32_t value, uint8_t bits = 1)
    {
        if (listening_) [[unlikely]]
            deliver({.kind = BoardEventKind::LineChanged, .line = {name, value, bits}});
    }
    void skip(const SkipEvent& skipped)
    {
        if (listening_) [[unlikely]]
            deliver({.kind = BoardEventKind::Skip, .skip = skipped});
    }

private:
    void deliver(BoardEvent event);

    const Clock& clock_;
    bool listening_ = false;
    std::vector<BoardEventListener*> listeners_;
};

}  // namespace ev40
