// The core's register accesses: which instruction made each one, and stopping the core
// right after one that asks for it.
#include "core/cpu.h"

#include "core/fast_forward/access_locator.h"
#include "core/fast_forward/arm_instruction.h"
#include "core/bus.h"
#include "core/clock.h"

namespace ev40 {

uint32_t Cpu::locate(uint32_t address, bool write, unsigned size)
{
    unsigned occurrence = 0;
    for (unsigned i = 0; i < block_.seen_count; ++i)
        if (seen_[i].address == address && seen_[i].write == write) ++occurrence;
    if (block_.seen_count < kSeenMax) seen_[block_.seen_count++] = {address, write};

    // The same access from the same block is nearly always the same instruction.
    const uint32_t key = (write ? 1u : 0u) | occurrence << 1;
    // The key takes part in the index: the two writes of one register in one block must
    // not evict each other.
    LocatedEntry& e = located_[(block_.start >> 2 ^ address >> 2 ^ key * 0x9e3779b1u) % kLocatedEntries];
    if (e.block == block_.start && e.size == block_.size && e.address == address && e.key == key) [[likely]]
        return e.pc;
    return locate_afresh(e, address, write, size, key, occurrence);
}

// Off the path of a register access the block made before, which finds its entry.
uint32_t Cpu::locate_afresh(LocatedEntry& e, uint32_t address, bool write, unsigned size, uint32_t key,
                           unsigned occurrence)
{
    if (cpsr() & Psr::kThumb) return block_.start;
    uint32_t values[17] = {};
    read_all_registers(values);
    const BlockState block{block_.start, block_.size, values, values[16]};
    const uint32_t pc =
        locate_access(block, {address, write, size}, occurrence, [this](uint32_t a) { return fetch(a, 4); });
    e = {block_.start, block_.size, address, key, pc};
    return pc;
}

// Marks the core as inside a register access, with the accessing instruction located.
struct Cpu::AccessScope {
    AccessScope(Cpu& cpu, uint32_t address, bool write, unsigned size) : cpu_(cpu)
    {
        cpu_.access_ = RegisterAccess{cpu_.locate(address, write, size), write};
    }
    ~AccessScope() { cpu_.access_.reset(); }
    Cpu& cpu_;
};

uint64_t Cpu::on_io_read(uc_engine*, uint64_t offset, unsigned size, void* window)
{
    const IoWindow& w = *static_cast<IoWindow*>(window);
    Cpu& cpu = *w.cpu;
    const uint32_t address = w.base + uint32_t(offset);
    AccessScope scope(cpu, address, false, size);
    const uint32_t value = cpu.bus_.cpu_read(address, size);
    if (cpu.bus_.unanswered()) [[unlikely]] {
        cpu.register_fault(BusFault::Kind::RegisterRead, address, size);
        return value;
    }
    if (cpu.fast_forward_.watching()) cpu.fast_forward_.on_register_access(address, value, size, false);
    return value;
}

void Cpu::on_io_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* window)
{
    const IoWindow& w = *static_cast<IoWindow*>(window);
    Cpu& cpu = *w.cpu;
    const uint32_t address = w.base + uint32_t(offset);
    AccessScope scope(cpu, address, true, size);
    cpu.bus_.cpu_write(address, uint32_t(value), size);
    if (cpu.bus_.unanswered()) [[unlikely]] {
        cpu.register_fault(BusFault::Kind::RegisterWrite, address, size);
        return;
    }
    if (cpu.fast_forward_.watching()) cpu.fast_forward_.on_register_access(address, uint32_t(value), size, true);
}

// A register access nothing answered ends the run where it stands, as a fault of memory does.
void Cpu::register_fault(BusFault::Kind kind, uint32_t address, unsigned size)
{
    fault_ = {kind, address, access_->pc, size};
    stop_here(Stop::BusFault);
}

void Cpu::request_stop()
{
    stop_at_next_block();
    if (!access_) {
        uc_emu_stop(uc_);
        return;
    }
    // Inside a register access Unicorn stops at once but leaves the instruction half done
    // and the PC at the start of its block. A single store to a register has done its write
    // by now, so it can be completed here (writeback, PC) and the core stops right after it,
    // as the chip would (entering idle, taking an interrupt just unmasked). Anything else
    // finishes its block and stops at the next one.
    const uint32_t word = fetch(access_->pc, 4);
    if (!access_->write || !(arm::is_single_transfer(word) || arm::is_half_transfer(word)) || arm::is_load(word) ||
        arm::rn(word) == 15 || (cpsr() & Psr::kThumb))
        return;
    stop_ = Stop{stop_ ? stop_->kind : Stop::Deadline, Stop::Resume::AfterStore, access_->pc};
    uc_emu_stop(uc_);
}

void Cpu::complete_stopped_store(uint32_t pc)
{
    const uint32_t w = fetch(pc, 4);
    const bool pre = w >> 24 & 1, up = w >> 23 & 1, writeback = (w >> 21 & 1) || !pre;
    if (writeback) {
        const unsigned rn = arm::rn(w);
        const uint32_t offset = arm::transfer_offset(w, reg(arm::rm(w)), cpsr() >> 29 & 1);
        set_reg(rn, up ? reg(rn) + offset : reg(rn) - offset);
    }
    // The block was charged whole when it started; what it did not run is owed back.
    owe_rest_of_block(pc + 4);
    set_pc(pc + 4);
}

}  // namespace ev40
