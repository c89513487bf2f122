#include "debug/reverse_execution.h"

#include <vector>

namespace ev40 {

namespace {
// A reverse step that had to run far keeps a state this many instructions before where it
// stops, so that the next steps back start close by.
constexpr uint64_t kNearSteps = 4096;
}  // namespace

ReverseExecution::Result ReverseExecution::continue_back()
{
    Board& board = target_.board();
    uint64_t end = board.instruction_cycle();
    for (auto state = timeline_.newest_before_cycle(end); state; state = timeline_.newest_before_cycle(end)) {
        timeline_.restore(*state);
        if (!may_hit(end)) {
            end = timeline_.moment(*state).cycles;
            continue;
        }
        timeline_.restore(*state);
        if (const uint64_t hits = count_hits(end)) {
            timeline_.restore(*state);
            run_to_hit(hits, end);
            timeline_.forget_after(board.instruction_cycle());
            return Result::Stopped;
        }
        end = timeline_.moment(*state).cycles;
    }
    return at_start();
}

// Whole blocks and fast-forward, the breakpoints in and the watched ranges noted only: a
// stretch this run finds no hit in (no stop, no noted write, the watched bytes the same at
// its end) holds none, and needs no run at the debugger's pace.
bool ReverseExecution::may_hit(uint64_t end_cycle)
{
    Board& board = target_.board();
    DebugController& debugger = board.debugger();
    target_.arm_core(false);
    std::vector<std::vector<uint8_t>> before;
    for (const auto& [address, length] : target_.watchpoints()) {
        debugger.note_writes(address, length);
        before.push_back(board.read_bytes(address, length));
    }
    for (const uint32_t address : target_.breakpoints()) debugger.add_breakpoint(address);
    debugger.resume_for_steps(0, false);
    bool hit = board.run_until_cycle(end_cycle).outcome == Outcome::DebugStop || debugger.noted_write();
    for (size_t i = 0; i < before.size(); ++i) {
        const auto& [address, length] = target_.watchpoints()[i];
        hit = hit || board.read_bytes(address, length) != before[i];
    }
    for (const uint32_t address : target_.breakpoints()) debugger.remove_breakpoint(address);
    debugger.forget_noted_writes();
    target_.arm_core(true);
    return hit;
}

// The clock's cycle at which the run reaches the boundary `end_cycle`: with the hook at every
// instruction in (a watchpoint) the clock stays ahead of the boundary by what a stop charged
// ahead, which whole blocks pay back at once.
uint64_t ReverseExecution::clock_at(uint64_t end_cycle)
{
    return end_cycle + target_.board().cpu().charged_ahead();
}

// Every stop before `end_cycle` counts; the run goes on after each.
uint64_t ReverseExecution::count_hits(uint64_t end_cycle)
{
    Board& board = target_.board();
    board.debugger().resume_for_steps(0, false);
    uint64_t hits = 0;
    while (board.run_until_cycle(clock_at(end_cycle)).outcome == Outcome::DebugStop &&
           board.instruction_cycle() < end_cycle) {
        ++hits;
        target_.resume(false);
    }
    return hits;
}

void ReverseExecution::run_to_hit(uint64_t hit, uint64_t end_cycle)
{
    Board& board = target_.board();
    board.debugger().resume_for_steps(0, false);
    for (uint64_t n = 1; board.run_until_cycle(clock_at(end_cycle)).outcome == Outcome::DebugStop && n < hit; ++n)
        target_.resume(false);
}

ReverseExecution::Result ReverseExecution::step_back()
{
    Board& board = target_.board();
    uint64_t end = board.instruction_cycle();
    target_.arm_core(false);
    Result result = Result::HistoryStart;
    for (auto state = timeline_.newest_before_cycle(end); state; state = timeline_.newest_before_cycle(end)) {
        timeline_.restore(*state);
        const uint64_t steps = count_steps(end);
        if (steps == 0) {  // the core slept through the stretch: the instruction lies further back
            end = timeline_.moment(*state).cycles;
            continue;
        }
        timeline_.restore(*state);
        if (steps - 1 > 2 * kNearSteps) {
            run_steps(steps - 1 - kNearSteps, end);
            timeline_.forget_after(board.instruction_cycle());
            timeline_.checkpoint();
            run_steps(kNearSteps, end);
        } else {
            run_steps(steps - 1, end);
        }
        timeline_.forget_after(board.instruction_cycle());
        result = Result::Stopped;
        break;
    }
    target_.arm_core(true);
    return result == Result::Stopped ? result : at_start();
}

uint64_t ReverseExecution::count_steps(uint64_t end_cycle)
{
    Board& board = target_.board();
    board.debugger().resume_for_steps(UINT64_MAX, false);
    board.run_until_cycle(clock_at(end_cycle));
    return board.debugger().steps_done();
}

void ReverseExecution::run_steps(uint64_t steps, uint64_t end_cycle)
{
    if (steps == 0) return;
    Board& board = target_.board();
    board.debugger().resume_for_steps(steps, false);
    board.run_until_cycle(clock_at(end_cycle));
}

ReverseExecution::Result ReverseExecution::at_start()
{
    if (!timeline_.empty()) {
        timeline_.restore(0);
        timeline_.forget_after(timeline_.moment(0).cycles);
    }
    return Result::HistoryStart;
}

}  // namespace ev40
