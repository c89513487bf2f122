// The peripheral trace: the board's events as lines of text, one per register access of the
// core and one per other event, in virtual time:
//   412.331250 0x0c1003a4 lcd_init+0x8c W 32 LCDCON1 0x0001c020 CLKVAL=28 DISMODE=1
//   VIRTUAL_US PC FUNCTION+OFFSET R|W WIDTH REGISTER VALUE [FIELDS]
// FIELDS are the chip description's fields a write changes (each bit written for a
// write-one-to-clear register) or a read finds set. A write is compared with what the device
// holds (RegisterFile::peek); where it cannot tell (write-only registers), with what was last
// written.
// The other events, after the same time column:
//   IRQ raised|taken|cleared SOURCE      EXC KIND from PC       LCD frame N
//   DMA start|end CHANNEL SRC DST COUNT  PEN down X Y | PEN up  UART0 tx|rx BYTE
//   SKIP N passes of PC..PC (R REGISTER x N, ...)[, M of them run]
//   LOOP N passes of PC..PC (R REGISTER x N, ...)
// A polling loop is written as its first two passes, one line for the passes after them, and
// its last pass (what it read last, and so why it ended); a group of lines that repeats with
// every number stepping alike, such as a row shift's DMA copies, likewise (trace_lines.h). That line is a SKIP when
// fast-forward skipped passes of it (those that fit inside a timer's tick, say; the others
// ran), a LOOP when every pass ran (a loop waiting for a DMA transfer that writes memory).
// A choice of blocks keeps their registers and the events they raise (IRQ lines belong to the
// interrupt controller, DMA to its channel, frames to the LCD, bytes to their UART, a skip to
// the blocks it reads); exceptions, the pen and skips of loops that read nothing always stay.
#pragma once

#include <chip_registers.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/board_events.h"
#include "observe/trace_lines.h"

namespace ev40 {

class Board;

struct IoTraceFilter {
    std::vector<const chip_registers::Block*> blocks;  // empty: every block
    uint64_t from_ps = 0;                                // nothing before this virtual time
};

// A list of user block names ("lcd,zdma0,timers") as a filter's blocks; throws
// std::invalid_argument naming the first unknown one and the names there are.
std::vector<const chip_registers::Block*> parse_trace_blocks(const std::string& list);

class IoTrace final : public BoardEventListener {
public:
    // Writes the board's events to `out` (left open) while on; starts off.
    IoTrace(Board& board, std::FILE* out, IoTraceFilter filter = {});
    ~IoTrace();
    IoTrace(const IoTrace&) = delete;
    IoTrace& operator=(const IoTrace&) = delete;

    void set_on(bool on);
    bool on() const { return on_; }
    void set_blocks(std::vector<const chip_registers::Block*> blocks);
    const IoTraceFilter& filter() const { return filter_; }
    void flush() { writer_.flush(); }

    void on_board_event(const BoardEvent& event) override;

private:
    struct Known {
        const chip_registers::Block* block;
        const chip_registers::Register* reg;
        uint32_t value;  // as last read or written
    };
    Known& known(uint32_t address);
    uint32_t held(const Known& k, uint32_t address) const;
    bool kept(const chip_registers::Block* block) const;
    bool kept(const BoardEvent& event);
    const std::string& function_at(uint32_t pc);
    TraceRegister where(uint32_t address);
    void on_access(const BoardEvent& event);
    void write_access(const BoardEvent& event, uint32_t word, uint32_t bits);
    void write_read(const BoardEvent& event);
    void write_event(const BoardEvent& event);
    void write_skip(const BoardEvent& event);

    // Folding of polling loops: reads that repeat the same registers from the same places.
    static constexpr size_t kMaxPeriod = 8;
    void fold_read(const BoardEvent& read);
    bool fold_skip(const BoardEvent& skip);
    void end_fold();

    Board& board_;
    TraceWriter writer_;
    IoTraceFilter filter_;
    bool on_ = false;
    std::unordered_map<uint32_t, Known> known_;  // by word address
    std::unordered_map<uint32_t, std::string> functions_;
    std::vector<BoardEvent> recent_;  // the reads written since the last other line
    struct Place {
        BoardEvent read;  // the pass's read there
        uint64_t count;   // reads folded there
    };
    std::vector<Place> loop_;         // one pass of the loop being folded; empty: none
    std::vector<BoardEvent> latest_;  // its latest reads, one pass of them, not written yet
    uint64_t loop_from_ps_ = 0;
    uint64_t skipped_ = 0;            // passes of it fast-forward skipped
    uint32_t loop_first_ = 0, loop_last_ = 0;
};

}  // namespace ev40
