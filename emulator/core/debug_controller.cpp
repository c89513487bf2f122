#include "core/debug_controller.h"

#include <algorithm>

#include "core/bus.h"
#include "core/clock.h"
#include "core/cycle_cost.h"

namespace ev40 {

DebugController::DebugController(Cpu& cpu, Bus& bus, Clock& clock) : cpu_(cpu), bus_(bus), clock_(clock)
{
    bus_.set_watch_hit([this](const char* master, uint32_t address) { stop_for_master_write(master, address); });
    update_attachment();
}

DebugController::~DebugController()
{
    for (const auto& [address, hook] : breakpoints_) cpu_.remove_hook(hook);
    for (const Range& w : watchpoints_) cpu_.remove_hook(w.hook);
    for (const Range& w : noted_) cpu_.remove_hook(w.hook);
    if (instruction_hook_) cpu_.remove_hook(instruction_hook_);
    bus_.set_watch_hit(nullptr);
    cpu_.attach(nullptr, Cpu::Blocks::Whole);
}

void DebugController::on_instruction(uc_engine* uc, uint64_t address, uint32_t size, void* self)
{
    DebugController& d = *static_cast<DebugController*>(self);
    Cpu& cpu = d.cpu_;
    if (cpu.stopping()) {
        uc_emu_stop(uc);
        return;
    }
    d.clock_.advance(d.pending_cycles_);  // the previous instruction has completed
    d.pending_cycles_ = 0;
    if (d.master_hit_) {  // the board takes it as this stop's event, even at the end of a step
        uc_emu_stop(uc);
        return;
    }
    const uint32_t pc = uint32_t(address);
    const DebugEvent event = d.stepping_ && d.steps_done_ >= d.steps_wanted_ ? DebugEvent::Step
                             : !d.first_ && d.breakpoints_.count(pc) != 0   ? DebugEvent::Breakpoint
                                                                           : DebugEvent::None;
    if (event != DebugEvent::None) {
        d.event_ = event;
        cpu.stop_here(Cpu::Stop::Debug);
        return;
    }
    if (d.stepping_over_ && d.executed_) {
        // The breakpoint is behind: the core goes back to whole blocks (run_ended).
        d.stepping_over_ = false;
        cpu.stop_at_next_block();
        uc_emu_stop(uc);
        return;
    }
    if (cpu.at_horizon()) {
        uc_emu_stop(uc);
        return;
    }
    d.exempt_ = d.first_;
    d.first_ = false;
    d.executed_ = true;
    ++d.steps_done_;
    d.instruction_ = pc;
    const uint32_t word = cpu.fetch(pc, size);
    d.pending_cycles_ = size == 2 ? thumb_instruction_cycles(uint16_t(word)) : arm_instruction_cycles(word);
}

void DebugController::on_breakpoint(uc_engine*, uint64_t address, uint32_t, void* self)
{
    DebugController& d = *static_cast<DebugController*>(self);
    // With the hook at every instruction in, that hook decides (and exempts the resumed one).
    if (d.instruction_hook_ || d.cpu_.stopping()) return;
    d.event_ = DebugEvent::Breakpoint;
    d.cpu_.owe_rest_of_block(uint32_t(address));
    d.cpu_.stop_here(Cpu::Stop::Debug);
}

void DebugController::on_watched_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self)
{
    DebugController& d = *static_cast<DebugController*>(self);
    const uint32_t a = uint32_t(address), n = uint32_t(size);
    if (d.exempt_ || n > sizeof(UndoWrite::old)) return;
    for (const Range& w : d.watchpoints_) {
        if (!w.covers(a, n)) continue;
        // The hook runs before the write and the core stops right after it, inside the
        // instruction: putting the old bytes back undoes the instruction.
        UndoWrite undo{a, n, {}};
        d.bus_.peek(a, undo.old, n);
        d.undo_.push_back(undo);
        if (d.event_ != DebugEvent::Watch) d.watch_address_ = std::max(a, w.address);
        d.event_ = DebugEvent::Watch;
        d.cpu_.stop_here(Cpu::Stop::Debug);
        return;
    }
}

void DebugController::on_noted_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self)
{
    DebugController& d = *static_cast<DebugController*>(self);
    for (const Range& w : d.noted_)
        if (w.covers(uint32_t(address), uint32_t(size))) d.noted_hit_ = true;
}

void DebugController::note_writes(uint32_t address, uint32_t length)
{
    const uc_hook hook = cpu_.add_store_hook(address & ~3u, uint64_t(address) + length - 1, on_noted_write, this);
    noted_.push_back({address, length, hook});
    bus_.watch_writes(address, length);
    cpu_.drop_all_translations();  // translated stores do not call a hook added after them
}

void DebugController::forget_noted_writes()
{
    for (const Range& w : noted_) {
        cpu_.remove_hook(w.hook);
        bus_.unwatch_writes(w.address, w.length);
    }
    noted_.clear();
    noted_hit_ = false;
    cpu_.drop_all_translations();
}

void DebugController::stop_for_master_write(const char* master, uint32_t address)
{
    event_ = DebugEvent::Watch;
    watch_address_ = address;
    watch_writer_ = master;
    master_hit_ = true;
    cpu_.request_stop();
}

bool DebugController::take_master_watch_hit()
{
    const bool hit = master_hit_;
    master_hit_ = false;
    return hit;
}

void DebugController::run_starting()
{
    event_ = DebugEvent::None;
    watch_writer_.clear();
}

void DebugController::run_ended()
{
    if (!instruction_hook_) return;
    // A bus master's write is not the instruction's: that one completes.
    if (event_ == DebugEvent::Watch && !undo_.empty()) {
        for (auto u = undo_.rbegin(); u != undo_.rend(); ++u) {
            bus_.poke(u->address, u->old, u->length);
            cpu_.invalidate_code(u->address, u->length);
        }
        undo_.clear();
        pending_cycles_ = 0;  // the instruction runs again on resume
        cpu_.set_pc(instruction_ | (cpu_.in_thumb() ? 1u : 0u));
    }
    clock_.advance(pending_cycles_);
    pending_cycles_ = 0;
    update_instruction_hook();  // a finished step-over needs it no more
}

void DebugController::update_instruction_hook()
{
    const bool wanted = !watchpoints_.empty() || stepping_ || stepping_over_;
    if (wanted == (instruction_hook_ != 0)) return;
    if (wanted) {
        instruction_hook_ = cpu_.add_instruction_hook(1, 0, on_instruction, this);
    } else {
        cpu_.remove_hook(instruction_hook_);
        instruction_hook_ = 0;
    }
    update_attachment();
    cpu_.drop_all_translations();
}

void DebugController::update_attachment()
{
    cpu_.attach(this, instruction_hook_     ? Cpu::Blocks::ByInstruction
                      : breakpoints_.empty() ? Cpu::Blocks::Whole
                                             : Cpu::Blocks::EveryPass);
}

void DebugController::add_breakpoint(uint32_t address)
{
    address &= ~1u;
    if (breakpoints_.count(address)) return;
    breakpoints_.emplace(address, cpu_.add_instruction_hook(address, address, on_breakpoint, this));
    cpu_.drop_translations(address, 1);  // the blocks that hold the instruction
    update_attachment();
}

void DebugController::remove_breakpoint(uint32_t address)
{
    const auto b = breakpoints_.find(address & ~1u);
    if (b == breakpoints_.end()) return;
    cpu_.remove_hook(b->second);
    breakpoints_.erase(b);
    cpu_.drop_translations(address & ~1u, 1);
    update_attachment();
}

bool DebugController::add_watchpoint(uint32_t address, uint32_t length)
{
    if (length == 0 || !bus_.in_ram(address, length)) return false;
    // Whole words, so that a store that starts below the range is seen too.
    const uc_hook hook = cpu_.add_store_hook(address & ~3u, uint64_t(address) + length - 1, on_watched_write, this);
    watchpoints_.push_back({address, length, hook});
    bus_.watch_writes(address, length);
    update_instruction_hook();
    return true;
}

void DebugController::remove_watchpoint(uint32_t address, uint32_t length)
{
    const auto w = std::find_if(watchpoints_.begin(), watchpoints_.end(),
                                [&](const Range& r) { return r.address == address && r.length == length; });
    if (w != watchpoints_.end()) {
        cpu_.remove_hook(w->hook);
        bus_.unwatch_writes(address, length);
        watchpoints_.erase(w);
    }
    update_instruction_hook();
}

void DebugController::resume_for_steps(uint64_t count, bool exempt)
{
    stepping_ = count != 0;
    steps_wanted_ = count;
    steps_done_ = 0;
    // The breakpoint's own hook cannot tell the resumed instruction from a later pass; the
    // hook at every instruction can, for that one instruction.
    stepping_over_ = exempt && !stepping_ && breakpoints_.count(cpu_.pc() & ~1u) != 0;
    executed_ = false;
    first_ = exempt;
    update_instruction_hook();
}

}  // namespace ev40
