// The peripheral trace's lines (io_trace.h) before they are text, and what writes them. A group
// of lines that comes again and again with every number moving by the same step each time (a
// row shift's DMA copies, each programmed in six accesses, its start, the polls of its count
// and its end) is written as the polling loops are: its first two passes in full, one line for
// the passes after them, and its last pass in full:
//   T REPEAT N times every P us the L lines above (ZDISRC0 -0xa0, ZDIDES0 -0xa0, DMA start ZDMA0 -0xa0 -0xa0 +0)
// Pass k of those N (k = 1 ... N) is the pass above it with every time moved on by k x P us and
// every number of the lines named moved by k times its step (one step per number of the line,
// in order); lines not named, and numbers of step 0, stay as they are. T is the first one's time.
#pragma once

#include <chip_registers.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "core/board_events.h"

namespace ev40 {

struct TraceRegister {
    const chip_registers::Block* block = nullptr;
    const chip_registers::Register* reg = nullptr;
    uint32_t address = 0;
};

struct TraceLine {
    enum class Type : uint8_t { Access, Event, Skip, Loop };
    struct Read {
        TraceRegister where;
        uint64_t count;
    };

    Type type = Type::Access;
    uint64_t ps = 0;
    // Access: a register read or written, and the bits whose fields the line shows.
    bool write = false;
    uint8_t bits = 32;
    uint32_t pc = 0, value = 0;   // the access's bytes
    uint32_t word = 0;            // the register's word they make, whose fields are shown
    uint32_t field_bits = 0;
    const std::string* function = nullptr;
    TraceRegister where;
    // Event: any other board event but a skip (its names point at static text).
    BoardEvent event{};
    // Skip: fast-forward's passes, as the event tells them; Loop: a polling loop folded, its
    // passes, those fast-forward skipped, and the reads of all of them.
    uint64_t passes = 0, skipped = 0;
    uint32_t first = 0, last = 0;
    std::vector<Read> reads;
};

class TraceWriter {
public:
    static constexpr size_t kMaxGroup = 32;  // lines in a group that folds

    explicit TraceWriter(std::FILE* out);
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    void add(TraceLine line);
    // Writes what a group being folded holds, and everything to the file.
    void flush();

private:
    void write(const TraceLine& line);
    void format(const TraceLine& line);
    void start_group();
    bool continues(const TraceLine& line) const;
    void end_group();
    void drain();

    std::FILE* out_;
    std::string text_;               // not yet in the file
    std::deque<TraceLine> written_;  // the latest lines written, to find groups in
    // The group being folded: its second pass, each line's steps, the passes folded, the
    // latest whole pass (held back: it may be the last) and the one under way.
    std::vector<TraceLine> base_;
    std::vector<std::vector<uint64_t>> steps_;
    uint64_t period_ps_ = 0;
    uint64_t folded_ = 0;
    std::vector<TraceLine> latest_, current_;
};

// The register's name, "BLOCK+0x10" inside a block without one, the address outside all.
std::string trace_register_name(const TraceRegister& r);

}  // namespace ev40
