// What a debugger needs of the core: breakpoints, each a hook on its own address, and single
// steps and write watchpoints, with instructions costed one at a time while either is in use.
#include "core/cpu.h"

#include <algorithm>
#include <utility>

#include "core/bus.h"
#include "core/clock.h"

namespace ev40 {

void Cpu::on_instruction(uc_engine* uc, uint64_t address, uint32_t size, void* self)
{
    Cpu& cpu = *static_cast<Cpu*>(self);
    DebugState& d = cpu.debug_;
    if (cpu.have_pending_stop_) {
        uc_emu_stop(uc);
        return;
    }
    cpu.clock_.advance(d.pending_cycles);  // the previous instruction has completed
    d.pending_cycles = 0;
    if (d.master_hit) {  // the board takes it as this stop's event, even at the end of a step
        uc_emu_stop(uc);
        return;
    }
    const uint32_t pc = uint32_t(address);
    const DebugEvent event = d.stepping && d.steps_done >= d.steps_wanted ? DebugEvent::Step
                             : !d.first && d.breakpoints.count(pc) != 0 ? DebugEvent::Breakpoint
                                                                         : DebugEvent::None;
    if (event != DebugEvent::None) {
        d.event = event;
        cpu.pending_stop_ = Stop::Debug;
        cpu.have_pending_stop_ = true;
        uc_emu_stop(uc);
        return;
    }
    if (d.stepping_over && d.executed) {
        // The breakpoint is behind: the core goes back to whole blocks (finish_debug_run).
        d.stepping_over = false;
        cpu.stop_at_next_block();
        uc_emu_stop(uc);
        return;
    }
    if (cpu.clock_.cycles() >= *cpu.horizon_) {
        uc_emu_stop(uc);
        return;
    }
    d.exempt = d.first;
    d.first = false;
    d.executed = true;
    ++d.steps_done;
    d.instruction = pc;
    const uint32_t word = cpu.fetch(pc, size);
    d.pending_cycles = size == 2 ? thumb_instruction_cycles(uint16_t(word)) : arm_instruction_cycles(word);
}

void Cpu::on_breakpoint(uc_engine* uc, uint64_t address, uint32_t, void* self)
{
    Cpu& cpu = *static_cast<Cpu*>(self);
    // With the hook at every instruction in, that hook decides (and exempts the resumed one).
    if (cpu.debug_.instruction_hook || cpu.have_pending_stop_) return;
    cpu.debug_.event = DebugEvent::Breakpoint;
    cpu.pending_stop_ = Stop::Debug;
    cpu.have_pending_stop_ = true;
    // The block was charged whole when it started; from here on it has not run.
    cpu.credit_ += cpu.rest_of_block_cycles(uint32_t(address));
    cpu.choose_block_path();
    uc_emu_stop(uc);
}

uint32_t Cpu::rest_of_block_cycles(uint32_t address) const
{
    const bool thumb = cpsr() & Psr::kThumb;
    uint32_t cycles = 0;
    for (uint32_t a = address; a < block_.start + block_.size; a += thumb ? 2 : 4)
        cycles += thumb ? thumb_instruction_cycles(uint16_t(fetch(a, 2))) : arm_instruction_cycles(fetch(a, 4));
    return cycles;
}

void Cpu::on_watched_write(uc_engine* uc, uc_mem_type, uint64_t address, int size, int64_t, void* self)
{
    Cpu& cpu = *static_cast<Cpu*>(self);
    DebugState& d = cpu.debug_;
    const uint32_t a = uint32_t(address), n = uint32_t(size);
    if (d.exempt || n > sizeof(UndoWrite::old)) return;
    for (const Watchpoint& w : d.watchpoints) {
        if (a >= w.address + w.length || a + n <= w.address) continue;
        // The hook runs before the write and the core stops right after it, inside the
        // instruction: putting the old bytes back undoes the instruction.
        UndoWrite undo{a, n, {}};
        cpu.bus_.peek(a, undo.old, n);
        d.undo.push_back(undo);
        if (d.event != DebugEvent::Watch) d.watch_address = std::max(a, w.address);
        d.event = DebugEvent::Watch;
        cpu.pending_stop_ = Stop::Debug;
        cpu.have_pending_stop_ = true;
        uc_emu_stop(uc);
        return;
    }
}

void Cpu::on_noted_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self)
{
    Cpu& cpu = *static_cast<Cpu*>(self);
    const uint32_t a = uint32_t(address), n = uint32_t(size);
    for (const Watchpoint& w : cpu.noted_.ranges)
        if (a < w.address + w.length && a + n > w.address) cpu.noted_.hit = true;
}

void Cpu::note_writes(uint32_t address, uint32_t length)
{
    Watchpoint w{address, length, 0};
    check(uc_hook_add(uc_, &w.hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_noted_write), this, address & ~3u,
                      uint64_t(address) + length - 1), "noted-write hook");
    noted_.ranges.push_back(w);
    bus_.watch_writes(address, length);
    drop_all_translations();  // translated stores do not call a hook added after them
}

void Cpu::forget_noted_writes()
{
    for (const Watchpoint& w : noted_.ranges) {
        check(uc_hook_del(uc_, w.hook), "removing a noted-write hook");
        bus_.unwatch_writes(w.address, w.length);
    }
    noted_.ranges.clear();
    noted_.hit = false;
    drop_all_translations();
}

void Cpu::stop_for_master_write(const char* master, uint32_t address)
{
    debug_.event = DebugEvent::Watch;
    debug_.watch_address = address;
    debug_.watch_writer = master;
    debug_.master_hit = true;
    request_stop();
}

bool Cpu::take_master_watch_hit()
{
    const bool hit = debug_.master_hit;
    debug_.master_hit = false;
    return hit;
}

void Cpu::finish_debug_run()
{
    // A bus master's write is not the instruction's: that one completes.
    if (debug_.event == DebugEvent::Watch && !debug_.undo.empty()) {
        for (auto u = debug_.undo.rbegin(); u != debug_.undo.rend(); ++u) {
            bus_.poke(u->address, u->old, u->length);
            invalidate_code(u->address, u->length);
        }
        debug_.undo.clear();
        debug_.pending_cycles = 0;  // the instruction runs again on resume
        set_pc(debug_.instruction | ((cpsr() & Psr::kThumb) ? 1u : 0u));
    }
    clock_.advance(debug_.pending_cycles);
    debug_.pending_cycles = 0;
    update_instruction_hook();  // a finished step-over needs it no more
}

void Cpu::update_instruction_hook()
{
    const bool wanted = !debug_.watchpoints.empty() || debug_.stepping || debug_.stepping_over;
    if (wanted == (debug_.instruction_hook != 0)) return;
    if (wanted) {
        check(uc_hook_add(uc_, &debug_.instruction_hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_instruction),
                          this, 1, 0), "instruction hook");
    } else {
        check(uc_hook_del(uc_, debug_.instruction_hook), "removing the instruction hook");
        debug_.instruction_hook = 0;
    }
    choose_block_path();
    drop_all_translations();
}

void Cpu::drop_all_translations()
{
    // Translated blocks keep the hook calls they were translated with. Dropped by range:
    // Unicorn's flush of the whole cache touches its full gigabyte of code buffer.
    const MemoryMap& map = bus_.memory_map();
    drop_translations(map.rom.base, map.rom.size);
    drop_translations(map.ram.base, map.ram.size);
}

void Cpu::drop_translations(uint32_t address, uint32_t length)
{
    const uint64_t end = uint64_t(address) + length;
    const MemoryMap& map = bus_.memory_map();
    for (const Span& code : {map.rom, map.ram}) {
        const uint64_t low = std::max<uint64_t>(address, code.base), high = std::min(end, uint64_t(code.base) + code.size);
        if (low < high) check(uc_ctl_remove_cache(uc_, low, high), "dropping translated code");
    }
}

void Cpu::add_breakpoint(uint32_t address)
{
    address &= ~1u;
    if (debug_.breakpoints.count(address)) return;
    uc_hook hook = 0;
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_breakpoint), this, address, address),
          "breakpoint hook");
    debug_.breakpoints.emplace(address, hook);
    drop_translations(address, 1);  // the blocks that hold the instruction
}

void Cpu::remove_breakpoint(uint32_t address)
{
    const auto b = debug_.breakpoints.find(address & ~1u);
    if (b == debug_.breakpoints.end()) return;
    check(uc_hook_del(uc_, b->second), "removing a breakpoint hook");
    debug_.breakpoints.erase(b);
    drop_translations(address & ~1u, 1);
}

bool Cpu::add_watchpoint(uint32_t address, uint32_t length)
{
    if (length == 0 || !bus_.in_ram(address, length)) return false;
    Watchpoint w{address, length, 0};
    // Whole words, so that a store that starts below the range is seen too.
    check(uc_hook_add(uc_, &w.hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_watched_write), this,
                      address & ~3u, uint64_t(address) + length - 1), "watchpoint hook");
    debug_.watchpoints.push_back(w);
    bus_.watch_writes(address, length);
    update_instruction_hook();
    return true;
}

void Cpu::remove_watchpoint(uint32_t address, uint32_t length)
{
    auto& list = debug_.watchpoints;
    for (auto w = list.begin(); w != list.end(); ++w)
        if (w->address == address && w->length == length) {
            check(uc_hook_del(uc_, w->hook), "removing a watchpoint hook");
            bus_.unwatch_writes(address, length);
            list.erase(w);
            break;
        }
    update_instruction_hook();
}

void Cpu::resume_from_debugger(bool step) { resume_for_steps(step ? 1 : 0, true); }

void Cpu::resume_for_steps(uint64_t count, bool exempt)
{
    debug_.stepping = count != 0;
    debug_.steps_wanted = count;
    debug_.steps_done = 0;
    // The breakpoint's own hook cannot tell the resumed instruction from a later pass; the
    // hook at every instruction can, for that one instruction.
    debug_.stepping_over = exempt && !debug_.stepping && debug_.breakpoints.count(pc() & ~1u) != 0;
    debug_.executed = false;
    debug_.first = exempt;
    update_instruction_hook();
}

}  // namespace ev40
