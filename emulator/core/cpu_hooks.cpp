// What attaches to the core goes through here: execution observers, the debugger's run
// attachment, and Unicorn's instruction and store hooks, with what their stops need of the
// running block.
#include "core/cpu.h"

#include <algorithm>

#include "core/bus.h"
#include "core/clock.h"

namespace ev40 {

// The list keeps the observer's address, so the observer must be removed before it is destroyed.
// Adding it twice lists it twice, and one removal takes out both.
void Cpu::add_observer(ExecutionObserver& observer)
{
    observers_.push_back(&observer);
    choose_block_path();
}

void Cpu::remove_observer(ExecutionObserver& observer)
{
    std::erase(observers_, &observer);
    choose_block_path();
}

void Cpu::attach(RunAttachment* attachment, Blocks blocks)
{
    attachment_ = attachment;
    attached_blocks_ = blocks;
    choose_block_path();
}

// Both ends of the range are inclusive. Blocks translated before the hook was added do not call
// it, and nothing is dropped here: a caller that needs it in such code must drop those
// translations itself.
uc_hook Cpu::add_instruction_hook(uint32_t low, uint32_t high, InstructionHook hook, void* user)
{
    uc_hook h = 0;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(hook), user, low, high), "instruction hook");
    return h;
}

uc_hook Cpu::add_store_hook(uint64_t low, uint64_t high, StoreHook hook, void* user)
{
    uc_hook h = 0;
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hook), user, low, high), "store hook");
    return h;
}

void Cpu::remove_hook(uc_hook hook) { check(uc_hook_del(uc_, hook), "removing a hook"); }

bool Cpu::at_horizon() const { return clock_.cycles() >= *horizon_; }

// A stop already decided changes only its kind. Its way of resuming and its PC stay, so a store
// that request_stop arranged to complete is still completed when another reason takes over.
void Cpu::decide_stop(Stop::Kind kind)
{
    if (stop_) stop_->kind = kind;
    else stop_ = Stop{kind};
}

void Cpu::stop_here(Stop::Kind kind)
{
    decide_stop(kind);
    uc_emu_stop(uc_);
}

// The address is that of the first instruction that did not run. In a 16-byte ARM block at 0x100
// stopped after the store at 0x104, the caller passes 0x108 and two instructions are credited; at
// the block's end the credit is zero.
void Cpu::owe_rest_of_block(uint32_t address)
{
    credit_ += rest_of_block_cycles(address);
    choose_block_path();
}

uint32_t Cpu::rest_of_block_cycles(uint32_t address) const
{
    const bool thumb = cpsr() & Psr::kThumb;
    uint32_t cycles = 0;
    for (uint32_t a = address; a < block_.start + block_.size; a += thumb ? 2 : 4)
        cycles += costs_.instruction_cycles(a, thumb);
    return cycles;
}

void Cpu::drop_all_translations()
{
    // Dropped by range: Unicorn's flush of the whole cache touches its full gigabyte of code
    // buffer.
    const MemoryMap& map = bus_.memory_map();
    drop_translations(map.rom.base, map.rom.size);
    drop_translations(map.ram.base, map.ram.size);
    drop_translations(map.sram.base, map.sram.size);
}

void Cpu::drop_translations(uint32_t address, uint32_t length)
{
    const uint64_t end = uint64_t(address) + length;
    const MemoryMap& map = bus_.memory_map();
    for (const Span& code : {map.rom, map.ram, map.sram}) {
        // Sums are in 64 bits so that a range ending at the top of the address space does not
        // wrap. A span the range misses, or one of size zero, gives low >= high and is skipped.
        const uint64_t low = std::max<uint64_t>(address, code.base), high = std::min(end, uint64_t(code.base) + code.size);
        if (low < high) check(uc_ctl_remove_cache(uc_, low, high), "dropping translated code");
    }
}

}  // namespace ev40
