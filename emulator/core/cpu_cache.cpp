// The chip's internal memory and cache as the core meets them: the SRAM mapped as far as
// SYSCFG's cache mode leaves it, the rest refused with a report; while the cache or the write
// buffer is on, each data access costed by the cache as the core makes it (core/cache.h).
#include "core/cpu.h"

#include <algorithm>

#include "core/bus.h"
#include "core/clock.h"

namespace ev40 {

void Cpu::map_internal_memory()
{
    UnifiedCache& cache = bus_.cache();
    costs_.set_cache(&cache);
    cache.set_config_listener([this] { cache_configured(); });
    cache.set_code_line_listener([this](uint32_t line) { costs_.forget(line, UnifiedCache::kLineBytes); });
    const Span sram = bus_.memory_map().sram;
    if (!sram.size) return;
    check(uc_mem_map_ptr(uc_, sram.base, sram.size, UC_PROT_ALL, bus_.sram()), "mapping the internal SRAM");
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ_PROT | UC_HOOK_MEM_FETCH_PROT, reinterpret_cast<void*>(on_cache_taken),
                      this, sram.base, sram.base + sram.size - 1),
          "internal SRAM hook");
}

void Cpu::cache_configured()
{
    // Unicorn's mapping and hooks are not changed under the running block.
    if (running_) {
        cache_pending_ = true;
        request_stop();
        return;
    }
    apply_cache();
}

void Cpu::apply_cache()
{
    cache_pending_ = false;
    data_accesses_ = {};
    const UnifiedCache& cache = bus_.cache();
    // With both off a pass costs what its registers and memory make it; with either on, what
    // the cache and the buffer hold decides it too.
    if (cache.costs_data())
        fast_forward_.set_timing_state([this] { return bus_.cache().timing_state(clock_.cycles()); });
    else
        fast_forward_.set_timing_state(nullptr);
    const Span sram = bus_.memory_map().sram;
    if (!sram.size) return;
    costs_.clear();
    const uint32_t low = cache.sram_low();
    if (low) check(uc_mem_protect(uc_, sram.base, low, UC_PROT_NONE), "giving the cache its SRAM");
    if (low < sram.size) check(uc_mem_protect(uc_, sram.base + low, sram.size - low, UC_PROT_ALL), "mapping the SRAM");
    if (cache.costs_data() == (data_hook_ != 0)) {
        drop_translations(sram.base, sram.size);
        return;
    }
    if (data_hook_) {
        check(uc_hook_del(uc_, data_hook_), "removing the data access hook");
        data_hook_ = 0;
    } else {
        // The external banks, registers included: the internal memory costs a cycle as charged.
        check(uc_hook_add(uc_, &data_hook_, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_data_access),
                          this, 0, sram.base - 1),
              "data access hook");
    }
    // Translated code reads and writes memory with or without the hook as it was translated.
    drop_all_translations();
}

void Cpu::skip_cycles(uint64_t cycles)
{
    clock_.advance(cycles);
    // Each skipped pass would have left the buffer as the last one run did, a pass later.
    bus_.cache().shift_time(cycles);
}

void Cpu::on_data_access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self)
{
    Cpu& cpu = *static_cast<Cpu*>(self);
    UnifiedCache& cache = cpu.bus_.cache();
    // The block was charged as it started: its accesses are taken one cycle apart from its
    // start on, later by what those before them waited, so that the write buffer drains while
    // the block runs. Between two accesses of one block only this hook moves the clock.
    const uint64_t clock = cpu.clock_.cycles();
    DataAccesses& seen = cpu.data_accesses_;
    seen.index = clock == seen.clock ? seen.index + 1 : 0;
    // The block's cost as the code gives it, whatever the cost cache holds.
    const uint32_t block = cpu.costs_.block_cycles_probing_state(cpu.block_.start, cpu.block_.size);
    const uint64_t now = clock - std::min<uint64_t>(block, clock) + seen.index;
    cpu.clock_.advance(type == UC_MEM_WRITE ? cache.write(uint32_t(address), unsigned(size), now)
                                            : cache.read(uint32_t(address), unsigned(size), now));
    seen.clock = cpu.clock_.cycles();
}

bool Cpu::on_cache_taken(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self)
{
    Cpu& cpu = *static_cast<Cpu*>(self);
    const bool fetch = type == UC_MEM_FETCH_PROT;
    const uint32_t pc = fetch ? uint32_t(address) : cpu.locate(uint32_t(address), type == UC_MEM_WRITE_PROT, unsigned(size));
    cpu.fault_ = {fetch ? BusFault::Kind::CacheTakenFetch : BusFault::Kind::CacheTaken, uint32_t(address), pc,
                  unsigned(size)};
    cpu.decide_stop(Stop::BusFault);
    return false;
}

}  // namespace ev40
