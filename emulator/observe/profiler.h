// The cycle profiler: every MCLK cycle of a run charged to the function and source line that
// spent it, with the call graph.
//
// The core tells it of every block it is about to run and of every exception it enters
// (ExecutionObserver). A block's cost is split over its source lines by the cycle model;
// cycles the clock gained between blocks (skipped loop passes, the core idling) go to the
// last line of the block before, which is the loop or the idle write that stood for them. So
// the self cycles add up to the clock's cycles exactly.
//
// Calls and returns are followed without debugging information about frames: a block entered
// from the instruction after a BL (ARM or Thumb), or a function's first instruction entered
// with LR pointing right after the branch that got there (`mov lr, pc; bx r3`), is a call; a
// block reached through an indirect branch (`bx lr`, `mov pc, lr`, `ldm ... pc`, `ldr pc`,
// `subs pc, lr, #4`) at the address a frame returns to returns to that frame. Any other
// branch into another function is a jump: the frame goes on in the new function. An
// exception starts a root of its own, left when the handler returns to where it was taken.
#pragma once

#include <cstdint>
#include <string>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/cpu.h"
#include "observe/block_index_cache.h"
#include "observe/source_lines.h"

namespace ev40 {

class Board;

// What a profiled run spent, for the writers of the formats (front/run/profile_files.h).
struct Profile {
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Function {
        std::string name;
        SourceLine first;    // of its first instruction
        uint64_t calls = 0;  // entries: by a call, a jump or an exception
    };
    struct Line {
        uint32_t function;
        SourceLine where;
        uint64_t self = 0;
    };
    struct Call {
        uint32_t site;    // the Line of the call
        uint32_t callee;  // the Function called
        uint64_t count = 0;
        uint64_t inclusive = 0;
    };
    // The call tree: a node per path of functions from a root; node 0 is above the roots.
    struct Node {
        uint32_t parent;
        uint32_t function;
        uint64_t self = 0;
    };
    // A function's time on the timeline. A call shorter than the profiler's shortest span is
    // not one: its cycles count in the span of its caller.
    struct Span {
        uint32_t function;
        bool exception;      // a handler's root, or a call under one
        uint64_t start_ps, end_ps;
        uint64_t cycles;     // self, with those of the calls too short to be spans
    };

    std::vector<std::string> files;  // SourceLine::file indexes these
    std::vector<Function> functions;
    std::vector<Line> lines;
    std::vector<Call> calls;
    std::vector<Node> nodes;
    std::vector<Span> spans;  // in the order they ended
    uint64_t total_cycles = 0;
    uint64_t start_ps = 0, end_ps = 0;

    std::vector<uint64_t> self_by_function() const;
};

class Profiler final : public ExecutionObserver {
public:
    // Shorter calls would make an album round's timeline hundreds of megabytes.
    static constexpr uint64_t kShortestSpanPs = 100'000'000;  // 100 virtual microseconds

    // Starts profiling the board's core from now; throws LoadError when the image's line
    // table cannot be read.
    explicit Profiler(Board& board, uint64_t shortest_span_ps = kShortestSpanPs);
    ~Profiler() override;
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    // Stops profiling: the cycles up to now, every frame still open closed.
    Profile finish();

    void on_block(uint32_t address, uint32_t size, bool thumb, uint32_t cycles) override;
    void on_exception(ExceptionKind kind, uint32_t link) override;

private:
    enum class Ending : uint8_t { Other, Call, Indirect };
    struct Segment {
        uint32_t line;
        uint32_t cycles;
    };
    struct Block {
        uint32_t address, size;
        uint32_t function;
        bool entry;       // starts at its function's first instruction
        Ending ending;
        uint32_t nominal;  // the cycles of its instructions
        uint32_t first_segment, segments;
        uint32_t last_line;
    };
    struct Frame {
        uint32_t return_address;
        uint32_t function;
        uint32_t node;
        uint32_t parent_node;
        uint32_t call;          // Profile::Call, kNone for a root
        bool exception;
        uint32_t resumed_from;  // an exception's: the block before it, previous again on its return
        uint64_t entered;
        uint64_t entered_ps;
        uint64_t self;
    };
    static constexpr size_t kMaxDepth = 1024;

    static Ending ending_of(uint32_t last_instruction, bool thumb);
    uint32_t make_block(uint32_t address, uint32_t size, bool cost_thumb);
    uint32_t function_at(uint32_t address);
    uint32_t pseudo_function(const std::string& name);
    uint32_t line(uint32_t function, SourceLine where);
    uint32_t node(uint32_t parent, uint32_t function);
    void follow(uint32_t from, const Block& to);
    void call(const Block& to, uint32_t resume, uint32_t site);
    bool return_to(uint32_t address, uint32_t& resumed_from, bool& exception);
    void retarget(uint32_t function);
    void push_root(uint32_t function, bool exception, uint32_t return_address, uint32_t resumed_from);
    void close_top();
    void charge(uint32_t line, uint64_t cycles);
    void charge_gap(uint64_t cycles);
    void catch_up();
    uint64_t ps(uint64_t cycle) const;

    Board& board_;
    SourceLines sources_;
    uint64_t shortest_span_ps_;
    bool attached_ = true;
    uint64_t start_cycles_;
    uint64_t accounted_;
    uint64_t deferred_ = 0;  // cycles with no block before them, for the next one
    uint32_t previous_ = Profile::kNone;
    std::vector<Block> blocks_;
    std::vector<Segment> segments_;
    BlockIndexCache cache_;
    std::vector<Frame> stack_;
    Profile profile_;
    std::map<uint32_t, uint32_t> function_ids_;  // by start address
    std::map<std::string, uint32_t> pseudo_ids_;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> line_ids_;
    std::unordered_map<uint64_t, uint32_t> node_ids_;
    std::unordered_map<uint64_t, uint32_t> call_ids_;
};

}  // namespace ev40
