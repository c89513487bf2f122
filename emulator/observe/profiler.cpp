/*
 * Turns the core's stream of blocks and exceptions into cycle counts by line, call-tree node, call
 * and timeline span. accounted_ marks the clock cycle up to which everything has been dealt with:
 * a new block first settles the gap behind it, then moves the frame stack, then charges its own
 * cycles, so a cost lands on the frame it belongs to. make_block() decodes a block when the cache
 * has no index for it. finish() settles what is left and hands the profile over.
 */
#include "observe/profiler.h"

#include <cxxabi.h>

#include <cstdlib>

#include "board/board.h"
#include "board/memory_map.h"
#include "core/fast_forward/arm_instruction.h"
#include "core/cycle_cost.h"

namespace ev40 {

namespace {
constexpr uint32_t kNone = Profile::kNone;
// A root's frame, which no branch returns to.
constexpr uint32_t kNoReturn = UINT32_MAX;

uint64_t pair_key(uint32_t a, uint32_t b) { return uint64_t(a) << 32 | b; }

// The firmware's own names for its static C++ functions ("busy_loop(unsigned int)").
std::string demangled(const std::string& symbol)
{
    int status = 0;
    // The buffer comes from malloc, hence the free below. A symbol that does not demangle is
    // returned as it stands.
    char* name = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !name) return symbol;
    std::string result = name;
    std::free(name);
    return result;
}

// Where the handler of an exception returns to, from its link register.
uint32_t exception_return(ExceptionKind kind, uint32_t link)
{
    // return_to() compares the result with the address of the block entered next, so it must be
    // exact: an IRQ with link 0x1008 gives 0x1004.
    switch (kind) {
    case ExceptionKind::Irq:
    case ExceptionKind::Fiq:
    case ExceptionKind::PrefetchAbort: return link - 4;  // subs pc, lr, #4
    case ExceptionKind::DataAbort: return link - 8;      // subs pc, lr, #8: the access again
    default: return link;                                // movs pc, lr
    }
}
}  // namespace

std::vector<uint64_t> Profile::self_by_function() const
{
    std::vector<uint64_t> self(functions.size(), 0);
    for (const Line& l : lines) self[l.function] += l.self;
    return self;
}

Profiler::Profiler(Board& board, uint64_t shortest_span_ps)
    : board_(board), sources_(SourceLines::read(board.image())), shortest_span_ps_(shortest_span_ps),
      start_cycles_(board.clock().cycles()), accounted_(start_cycles_)
{
    profile_.files = sources_.files();
    // Node 0 must exist before the first frame, since push_root() hangs its functions under it.
    profile_.nodes.push_back({kNone, kNone, 0});
    profile_.start_ps = ps(start_cycles_);
    board_.cpu().add_observer(*this);
}

Profiler::~Profiler()
{
    if (attached_) board_.cpu().remove_observer(*this);
}

uint64_t Profiler::ps(uint64_t cycle) const { return board_.clock().picoseconds_at(cycle); }

void Profiler::on_block(uint32_t address, uint32_t size, bool thumb, uint32_t cycles)
{
    const uint64_t now = board_.clock().cycles();
    // The clock already includes this block. With now 1000, cycles 30 and accounted_ 950, the
    // block began at 970 and the gap of 20 goes to the block before it, whose frame is still on
    // top.
    const uint64_t before = now - cycles;
    if (before > accounted_) charge_gap(before - accounted_);
    accounted_ = before;
    const uint32_t b =
        cache_.find(address, size, thumb, [this](uint32_t a, uint32_t s, bool t) { return make_block(a, s, t); });
    const Block& k = blocks_[b];
    if (stack_.empty()) push_root(k.function, false, kNoReturn, kNone);
    else follow(previous_, k);
    previous_ = b;
    const uint32_t first = segments_[k.first_segment].line;
    // Paid only after the stack has moved, so that the cycles land in this block's frame.
    if (deferred_) {
        charge(first, deferred_);
        deferred_ = 0;
    }
    // The segments serve only when they add up to the real cost; otherwise the first line takes it
    // whole and no cycle is lost. A block costed for the other instruction state has a nominal of
    // 0 and goes that way too.
    if (cycles == k.nominal) {
        for (uint32_t i = k.first_segment; i < k.first_segment + k.segments; ++i)
            charge(segments_[i].line, segments_[i].cycles);
    } else if (cycles) {
        charge(first, cycles);  // a credit of instructions that did not run shortened it
    }
    accounted_ = now;
}

void Profiler::on_exception(ExceptionKind kind, uint32_t link)
{
    // Settles the interrupted block before the handler's root covers its frame, and makes that
    // root begin at the present cycle. With previous_ cleared, later cycles wait for the handler's
    // first block.
    catch_up();
    push_root(kNone, true, exception_return(kind, link), previous_);
    previous_ = kNone;
}

void Profiler::catch_up()
{
    const uint64_t now = board_.clock().cycles();
    if (now > accounted_) charge_gap(now - accounted_);
    accounted_ = now;
}

void Profiler::charge_gap(uint64_t cycles)
{
    if (previous_ == kNone) deferred_ += cycles;
    else charge(blocks_[previous_].last_line, cycles);
}

void Profiler::charge(uint32_t line, uint64_t cycles)
{
    // Line, node and frame rise together, which keeps their totals equal. A frame must be open.
    profile_.lines[line].self += cycles;
    Frame& top = stack_.back();
    profile_.nodes[top.node].self += cycles;
    top.self += cycles;
}

void Profiler::follow(uint32_t from, const Block& to)
{
    if (from == kNone) return retarget(to.function);
    const Block& p = blocks_[from];
    const uint32_t resume = p.address + p.size;
    // A conditional BL that is not taken goes on at resume: for an ARM BL at 0x1000 that is
    // 0x1004, and no frame is pushed.
    if (p.ending == Ending::Call && to.address != resume) return call(to, resume, p.last_line);
    if (p.ending == Ending::Indirect) {
        uint32_t resumed_from = kNone;
        bool exception = false;
        // A failed search closes no frame, so the call test below still sees the stack as it was.
        if (return_to(to.address, resumed_from, exception)) {
            // Back from a handler: on from the block it interrupted, as if it had not run.
            if (exception) return follow(resumed_from, to);
            return retarget(to.function);
        }
        // After mov lr, pc at 0x1000 and bx r3 at 0x1004, LR holds 0x1008, which equals resume.
        // Bit 0 is masked because it carries the Thumb state, not part of the address.
        if (to.entry && (board_.cpu().reg(14) & ~1u) == resume) return call(to, resume, p.last_line);
    }
    retarget(to.function);
}

void Profiler::call(const Block& to, uint32_t resume, uint32_t site)
{
    if (stack_.size() >= kMaxDepth) return retarget(to.function);  // returns were missed
    // Calls from one line to one function share a record. The vector's size is the id of a new
    // record, so the push_back has to follow at once; the other id maps work alike.
    auto [it, added] = call_ids_.emplace(pair_key(site, to.function), uint32_t(profile_.calls.size()));
    if (added) profile_.calls.push_back({site, to.function, 0, 0});
    ++profile_.calls[it->second].count;
    ++profile_.functions[to.function].calls;
    const uint32_t parent = stack_.back().node;
    stack_.push_back(Frame{resume, to.function, node(parent, to.function), parent, it->second, stack_.back().exception,
                           kNone, accounted_, ps(accounted_), 0});
}

bool Profiler::return_to(uint32_t address, uint32_t& resumed_from, bool& exception)
{
    // The innermost match wins, and frames above it are closed as left without a return of their
    // own. With return addresses 0x1004 and 0x2008 on top of a root, reaching 0x1004 closes both.
    size_t i = stack_.size();
    while (i > 0 && stack_[i - 1].return_address != address) --i;
    if (i == 0) return false;
    while (stack_.size() > i) close_top();
    const Frame& f = stack_.back();
    // Copied out before close_top() pops the frame that f refers to. A match without a call record
    // is an exception's root, as other roots hold kNoReturn.
    resumed_from = f.resumed_from;
    exception = f.call == kNone;
    close_top();
    return true;
}

void Profiler::retarget(uint32_t function)
{
    Frame& top = stack_.back();
    if (top.function == function) return;
    // The frame keeps its parent and call record: when f jumps to g, g's node stands beside f's,
    // not below it, and the cycles still count as inclusive in the call to f.
    top.function = function;
    top.node = node(top.parent_node, function);
    ++profile_.functions[function].calls;
}

void Profiler::push_root(uint32_t function, bool exception, uint32_t return_address, uint32_t resumed_from)
{
    // Starting without a function makes retarget() see a change, count the entry and pick the
    // node. A handler's root stays nameless until its first block.
    stack_.push_back(Frame{return_address, kNone, 0, 0, kNone, exception, resumed_from, accounted_, ps(accounted_), 0});
    if (function != kNone) retarget(function);
}

void Profiler::close_top()
{
    const Frame f = stack_.back();
    stack_.pop_back();
    // Clock time from entry to exit, so callees and any handlers that ran in between are included.
    if (f.call != kNone) profile_.calls[f.call].inclusive += accounted_ - f.entered;
    const uint64_t end_ps = ps(accounted_);
    // Roots always get a span. A shorter call passes its cycles down to its caller, which may in
    // turn pass them on.
    if (f.call == kNone || stack_.empty() || end_ps - f.entered_ps >= shortest_span_ps_)
        profile_.spans.push_back({f.function, f.exception, f.entered_ps, end_ps, f.self});
    else
        stack_.back().self += f.self;
}

uint32_t Profiler::make_block(uint32_t address, uint32_t size, bool cost_thumb)
{
    // The core costs an even-sized Thumb block as ARM code; the instructions are what it is.
    const bool thumb = board_.cpu().cpsr() & Psr::kThumb;
    const std::optional<ElfFunction> f = board_.image().function_at(address);
    Block k{address, size, function_at(address), f && f->start == address, Ending::Other, 0,
            uint32_t(segments_.size()), 0, 0};
    const uint32_t step = thumb ? 2 : 4;
    for (uint32_t a = address; a < address + size; a += step) {
        uint32_t word = 0;
        board_.bus().peek(a, &word, step);
        // As the core costed the block; one it took for the other state is charged whole.
        uint32_t cycles = 0;
        if (cost_thumb == thumb) cycles = thumb ? thumb_instruction_cycles(uint16_t(word)) : arm_instruction_cycles(word);
        const uint32_t l = line(k.function, sources_.at(a));
        if (k.segments && segments_.back().line == l) segments_.back().cycles += cycles;
        else {
            segments_.push_back({l, cycles});
            ++k.segments;
        }
        k.nominal += cycles;
        if (a + step >= address + size) k.ending = ending_of(word, thumb);
    }
    // Relies on the block holding at least one instruction.
    k.last_line = segments_.back().line;
    blocks_.push_back(k);
    return uint32_t(blocks_.size() - 1);
}

Profiler::Ending Profiler::ending_of(uint32_t word, bool thumb)
{
    if (thumb) {
        // The last mask below ignores bit 9, which admits ADD and MOV but not CMP: mov pc, lr is
        // 0x46f7, and 0x46f7 & 0xfd87 is 0x4487.
        const uint16_t h = uint16_t(word);
        if ((h & 0xf800) == 0xf800) return Ending::Call;  // the second half of BL
        // BX, POP {..., pc}, MOV or ADD to pc
        if ((h & 0xff80) == 0x4700 || (h & 0xff00) == 0xbd00 || (h & 0xfd87) == 0x4487) return Ending::Indirect;
        return Ending::Other;
    }
    if (arm::cond(word) == 0xf) return Ending::Other;
    // Bit 24 is the link bit: 0xeb000000 is a BL, 0xea000000 a plain B.
    if (arm::is_branch(word)) return (word >> 24 & 1) ? Ending::Call : Ending::Other;
    const bool loads_pc = (arm::is_block_transfer(word) && arm::is_load(word) && (word >> 15 & 1)) ||
                          (arm::is_single_transfer(word) && arm::is_load(word) && arm::rd(word) == 15);
    // Compares write flags and no register, so 15 in their rd field is no jump.
    const bool computes_pc = arm::is_data_processing(word) && !arm::is_compare(word) && arm::rd(word) == 15;
    return arm::is_branch_exchange(word) || loads_pc || computes_pc ? Ending::Indirect : Ending::Other;
}

uint32_t Profiler::function_at(uint32_t address)
{
    if (address < MemoryRegion::kRomSize) return pseudo_function("(rom)");
    const std::optional<ElfFunction> f = board_.image().function_at(address);
    if (!f) return pseudo_function("(unknown)");
    // Keyed by start address, so every address in a function gives one id. Pseudo functions draw
    // ids from the same vector, so the two maps cannot clash.
    auto [it, added] = function_ids_.emplace(f->start, uint32_t(profile_.functions.size()));
    if (added) profile_.functions.push_back({demangled(*f->name), sources_.at(f->start), 0});
    return it->second;
}

uint32_t Profiler::pseudo_function(const std::string& name)
{
    auto [it, added] = pseudo_ids_.emplace(name, uint32_t(profile_.functions.size()));
    if (added) profile_.functions.push_back({name, {}, 0});
    return it->second;
}

uint32_t Profiler::line(uint32_t function, SourceLine where)
{
    // The function is part of the key: a header line inlined into two functions is counted
    // separately in each.
    auto [it, added] = line_ids_.emplace(std::make_tuple(function, where.file, where.line), uint32_t(profile_.lines.size()));
    if (added) profile_.lines.push_back({function, where, 0});
    return it->second;
}

uint32_t Profiler::node(uint32_t parent, uint32_t function)
{
    auto [it, added] = node_ids_.emplace(pair_key(parent, function), uint32_t(profile_.nodes.size()));
    if (added) profile_.nodes.push_back({parent, function, 0});
    return it->second;
}

Profile Profiler::finish()
{
    // Must come before the frames close, because close_top() ends them at accounted_.
    catch_up();
    if (deferred_) {
        // The run ended before a block ran after the last exception (or at all).
        const uint32_t nothing = pseudo_function("(idle)");
        if (stack_.empty()) push_root(nothing, false, kNoReturn, kNone);
        else retarget(nothing);
        charge(line(nothing, {}), deferred_);
        deferred_ = 0;
    }
    while (!stack_.empty()) close_top();
    board_.cpu().remove_observer(*this);
    attached_ = false;
    profile_.total_cycles = accounted_ - start_cycles_;
    profile_.end_ps = ps(accounted_);
    // Moves the profile out, so the profiler has nothing to give a second time; attached_ keeps
    // the destructor from detaching again.
    return std::move(profile_);
}

}  // namespace ev40
