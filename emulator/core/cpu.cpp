/*
 * Executes the board's ARM and Thumb code in Unicorn and charges the virtual clock block by block.
 * Unicorn calls on_block before a block runs: the short path compares the clock with a horizon and
 * adds the block's cached cost, while traps, resets, fast-forward, observers and debugging go
 * through on_unusual_block. Hooks leave a stop record, which run() turns into its result once
 * Unicorn has returned, putting the PC back to a block that was refused. Whatever changes the
 * state that selects the path has to call choose_block_path afterwards, or blocks keep taking the
 * old one.
 */
#include "core/cpu.h"

#include <algorithm>
#include <stdexcept>

#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/scheduler.h"
#include "core/unicorn_store_path.h"

namespace ev40 {

namespace {
// r0-r15, then CPSR: read_all_registers takes the whole table in one batch.
const int kRegisterIds[17] = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_CPSR};

constexpr uint32_t kResetVector = 0;

// What differs between exception kinds on entry. IRQs are masked for all of them in
// take_exception, so only the FIQ mask is listed here.
struct ExceptionEntry {
    Mode mode;
    bool disable_fiq;
};

ExceptionEntry entry_for(ExceptionKind kind)
{
    switch (kind) {
    case ExceptionKind::Reset: return {Mode::Supervisor, true};
    case ExceptionKind::Undefined: return {Mode::Undefined, false};
    case ExceptionKind::SoftwareInterrupt: return {Mode::Supervisor, false};
    case ExceptionKind::PrefetchAbort: return {Mode::Abort, false};
    case ExceptionKind::DataAbort: return {Mode::Abort, false};
    case ExceptionKind::Irq: return {Mode::Irq, false};
    case ExceptionKind::Fiq: return {Mode::Fiq, true};
    }
    return {Mode::Supervisor, true};
}
}  // namespace

// Only the mode bits are looked at, so a whole CPSR can be passed; a bit pattern that is no listed
// mode gives question marks.
const char* mode_name(uint32_t cpsr)
{
    switch (cpsr & Psr::kModeMask) {
    case 0x10: return "USR";
    case 0x11: return "FIQ";
    case 0x12: return "IRQ";
    case 0x13: return "SVC";
    case 0x17: return "ABT";
    case 0x1b: return "UND";
    case 0x1f: return "SYS";
    default: return "???";
    }
}

// The match is exact and in lower case. On failure `mode` keeps what the caller had in it.
bool parse_mode(const std::string& text, Mode& mode)
{
    static const struct { const char* name; Mode mode; } kModes[] = {
        {"svc", Mode::Supervisor}, {"irq", Mode::Irq}, {"fiq", Mode::Fiq}, {"abt", Mode::Abort},
        {"und", Mode::Undefined}, {"usr", Mode::User}, {"sys", Mode::System}};
    for (const auto& m : kModes)
        if (text == m.name) {
            mode = m.mode;
            return true;
        }
    return false;
}

std::string BusFault::describe() const
{
    switch (kind) {
    case Kind::Read: return "read of " + std::to_string(size) + " bytes at " + hex32(address) + ": nothing is mapped there";
    case Kind::Write: return "write of " + std::to_string(size) + " bytes at " + hex32(address) + ": nothing is mapped there";
    case Kind::Fetch: return "instruction fetch at " + hex32(address) + ": nothing executable is mapped there";
    case Kind::RomWrite: return "write of " + std::to_string(size) + " bytes at " + hex32(address) + ": ROM cannot be written";
    case Kind::Guarded: return "write of " + std::to_string(size) + " bytes at " + hex32(address) + " outside the memory the program owns";
    case Kind::CacheTaken:
        return "access of " + std::to_string(size) + " bytes at " + hex32(address) +
               ": the cache takes this part of the internal SRAM (SYSCFG CM)";
    case Kind::CacheTakenFetch:
        return "instruction fetch at " + hex32(address) + ": the cache takes this part of the internal SRAM (SYSCFG CM)";
    }
    return "bus fault";
}

Cpu::Cpu(Bus& bus, Clock& clock)
    : bus_(bus), clock_(clock),
      costs_([](const void* self, uint32_t a, unsigned s) { return static_cast<const Cpu*>(self)->fetch(a, s); },
             [](const void* self) { return static_cast<const Cpu*>(self)->in_thumb(); }, this),
      fast_forward_(FastForward::Machine{
          [this](uint32_t regs[17]) { read_all_registers(regs); },
          [this](unsigned n, uint32_t value) { set_reg(n, value); },
          [this](uint32_t a) { return fetch(a, 4); },
          [this](uint32_t a, uint32_t* out, uint32_t n) {
              // A range the bus cannot peek reads as zeros, so the caller never sees words left
              // uninitialised.
              if (!bus_.peek(a, out, 4 * n)) std::fill(out, out + n, 0u);
          },
          [this](uint32_t a, uint32_t v) { bus_.poke(a, &v, 4); },
          [this] { return clock_.cycles(); },
          [this](uint32_t a, void* out, uint32_t n) { return bus_.peek(a, out, n); },
          [this](uint32_t a, uint32_t n) { return bus_.in_ram(a, n); },
          [this](uint32_t a, uint8_t v) { bus_.poke(a, &v, 1); },
          [this](uint32_t value) { set_cpsr(value); },
          [this](uint32_t a, unsigned size, uint64_t cycle) { return bus_.predict(a, size, cycle); },
          [this] { return in_thumb(); }})
{
    fast_forward_.set_events(&bus_.events());
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
    // Unicorn takes a CPU model only before the engine is initialised, so this comes ahead of the
    // mappings and hooks.
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "selecting the TI925T core");
    const MemoryMap& map = bus_.memory_map();
    // Unicorn works directly on the bus's own buffers, so both sides see the same bytes without
    // copying, and the buffers must stay in place as long as the engine does. ROM is mapped
    // without write permission, which is what sends a store there to on_write_protected.
    check(uc_mem_map_ptr(uc_, map.rom.base, map.rom.size, UC_PROT_READ | UC_PROT_EXEC, bus_.rom()), "mapping ROM");
    check(uc_mem_map_ptr(uc_, map.ram.base, map.ram.size, UC_PROT_ALL, bus_.ram()), "mapping SDRAM");
    io_windows_.reserve(map.device_windows.size());  // Unicorn keeps pointers to them
    for (const Span& window : map.device_windows) {
        IoWindow& w = io_windows_.emplace_back(IoWindow{this, window.base});
        check(uc_mmio_map(uc_, window.base, window.size, on_io_read, &w, on_io_write, &w), "mapping a register window");
    }
    map_internal_memory();
    look_up_region_first(uc_, map.ram.base, map.ram.size);
    // Only when the fast path is taken does the RAM write tracker get a callback to start watching
    // stores through it.
    if (take_fast_store_path(uc_, {map.ram.base, map.ram.size, bus_.ram()}, *this))
        bus_.ram_writes().watch_stores_with([this] { watch_stores(uc_); });
    // May be null, in which case reg and read_all_registers go through Unicorn's register calls
    // instead.
    registers_ = core_registers_in_place(uc_);

    uc_hook h;
    // Unicorn calls a lone block hook straight from the translated code.
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0), "block hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(on_unmapped), this, 1, 0), "unmapped hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(on_write_protected), this, 1, 0), "ROM hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0), "interrupt hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(on_invalid_instruction), this, 1, 0), "undefined hook");
}

// The RAM write tracker's callback uses the engine, so it is removed first; the store path is
// released while the engine still exists, and closing comes last.
Cpu::~Cpu()
{
    if (!uc_) return;
    bus_.ram_writes().watch_stores_with(nullptr);
    release_fast_store_path(uc_);
    uc_close(uc_);
}

void Cpu::check(uc_err err, const char* what) const
{
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

// Register numbers wrap at 16, so 15 is the PC and the CPSR cannot be reached this way. The direct
// pointer saves a library call when there is one.
uint32_t Cpu::reg(unsigned n) const
{
    if (registers_) return registers_[n & 15];
    uint32_t v = 0;
    uc_reg_read(uc_, kRegisterIds[n & 15], &v);
    return v;
}

void Cpu::set_reg(unsigned n, uint32_t value)
{
    check(uc_reg_write(uc_, kRegisterIds[n & 15], &value), "writing a register");
}

uint32_t Cpu::cpsr() const
{
    uint32_t v = 0;
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &v);
    return v;
}

void Cpu::set_cpsr(uint32_t value)
{
    check(uc_reg_write(uc_, UC_ARM_REG_CPSR, &value), "writing CPSR");
}

uint32_t Cpu::spsr() const
{
    uint32_t v = 0;
    uc_reg_read(uc_, UC_ARM_REG_SPSR, &v);
    return v;
}

void Cpu::set_spsr(uint32_t value)
{
    check(uc_reg_write(uc_, UC_ARM_REG_SPSR, &value), "writing SPSR");
}

// Reads a register as another mode sees it by switching the CPSR to that mode and back; Unicorn
// swaps the banked registers on the switch. For example, mode Irq with n = 13 gives the IRQ stack
// pointer. The flags, masks and Thumb bit are kept throughout, and registers the mode does not
// bank read as usual.
uint32_t Cpu::banked(Mode mode, unsigned n)
{
    const uint32_t saved = cpsr();
    set_cpsr((saved & ~Psr::kModeMask) | uint32_t(mode));
    const uint32_t value = reg(n);
    set_cpsr(saved);
    return value;
}

// Fills r0 to r15 and then the CPSR at index 16. The CPSR is fetched through Unicorn even on the
// direct path, since the pointer is used only for the sixteen core registers.
void Cpu::read_all_registers(uint32_t regs[17]) const
{
    if (registers_) {
        std::copy(registers_, registers_ + 16, regs);
        uc_reg_read(uc_, UC_ARM_REG_CPSR, &regs[16]);
        return;
    }
    void* pointers[17];
    for (int i = 0; i < 17; ++i) pointers[i] = &regs[i];
    uc_reg_read_batch(uc_, const_cast<int*>(kRegisterIds), pointers, 17);
}

// Reads through the bus's peek instead of a register read, and starts from zero so that a 2-byte
// fetch leaves the other half of the word clear.
uint32_t Cpu::fetch(uint32_t address, unsigned size) const
{
    uint32_t word = 0;
    bus_.peek(address, &word, size);
    return word;
}

void Cpu::set_trap_range(uint32_t low, uint32_t high)
{
    trap_low_ = low;
    trap_high_ = high;
    // One bound covers both the trap range and the reset code, so on_block can dismiss most
    // addresses with one compare. With traps in [0, 0x20) and reset code at 0x100 the bound is
    // 0x101; stops_before then does the exact test.
    stops_below_ = std::max(trap_high_, reset_code_ + 1);
    choose_block_path();
}

void Cpu::set_reset_code(uint32_t entry)
{
    reset_code_ = entry;
    stops_below_ = std::max(trap_high_, reset_code_ + 1);
    choose_block_path();
}

// Condenses the settings that affect how a block is handled into flags and one address limit.
// Fast-forward works only with whole blocks, so a debugger attachment that needs finer steps turns
// it off here.
void Cpu::choose_block_path()
{
    fast_forward_blocks_ = fast_forward_.enabled() && attached_blocks_ == Blocks::Whole;
    following_loop_ = fast_forward_blocks_ && fast_forward_.following();
    const bool unusual = watch_enable_ || attached_blocks_ == Blocks::ByInstruction || credit_ || !observers_.empty() ||
                         following_loop_ || (fast_forward_blocks_ && fast_forward_.recording());
    // A limit of 2^32 lies above any 32-bit address, so on_block's first compare then sends every
    // block to on_unusual_block.
    slow_below_ = unusual ? uint64_t(1) << 32 : stops_below_;
    mark_search();
}

// Tells the scheduler when fast-forward next wants to search, so that the block horizon can bring
// on_block out of its short path at that cycle. Before the first run there is no scheduler to
// tell, and run() calls this again.
void Cpu::mark_search()
{
    if (scheduler_) scheduler_->set_core_mark(fast_forward_blocks_ ? fast_forward_.search_at() : Scheduler::kNever);
}

// Starts a recording once the search cycle is reached. The path has to be chosen again at once,
// because a recording needs to see the following blocks too and the short path would hide them.
bool Cpu::fast_forward_wants(uint32_t address, uint32_t size)
{
    if (!fast_forward_.recording()) {
        if (clock_.cycles() < fast_forward_.search_at()) return false;
        fast_forward_.start_recording();
        choose_block_path();
    }
    return fast_forward_.wants(address, size);
}

bool Cpu::at_reset(uint32_t address) const
{
    // The vector's own branch to the reset code is the same reset.
    return address == kResetVector || (address == reset_code_ && block_.start != kResetVector);
}

bool Cpu::stops_before(uint32_t address) const
{
    // The unsigned subtraction tests both ends of the range at once: with low 0x20 and high 0x40,
    // address 0x10 wraps to 0xfffffff0 and fails. Equal ends make an empty range.
    return address < stops_below_ && (address - trap_low_ < trap_high_ - trap_low_ || at_reset(address));
}

uint32_t Cpu::last_instruction_of_block() const
{
    // Only a Thumb block can have an odd number of half-words; a branch that leaves Thumb
    // code in Thumb state shows in the CPSR. A BX out of an even-sized Thumb block is taken
    // for ARM code, which the images of this board are.
    const bool thumb = (block_.size & 2) || (cpsr() & Psr::kThumb);
    // A block at 0x8000 of 6 bytes must be Thumb and ends with the instruction at 0x8004; one of 8
    // bytes with the Thumb bit clear is taken for ARM and also gives 0x8004.
    return block_.start + block_.size - (thumb ? 2 : 4);
}

// Called before the block executes, so the whole block's cost is on the clock by the time its
// first instruction runs. The tests go from address to deadline to cost, and each rare outcome
// leaves for a separate function to keep this one short.
void Cpu::on_block(uc_engine* uc, uint64_t address, uint32_t size, void* self)
{
    Cpu& cpu = *static_cast<Cpu*>(self);
    // The common block, with nothing unusual on, only needs its deadline and its cost.
    if (address < cpu.slow_below_) [[unlikely]] {
        on_unusual_block(uc, address, size, self);
        return;
    }
    if (cpu.clock_.cycles() >= *cpu.block_horizon_) [[unlikely]] {
        on_block_past_horizon(uc, address, size, self);
        return;
    }
    // The cost key is also the block record: one store, one compare.
    const uint64_t key = BlockCostCache::key(uint32_t(address), size);
    cpu.enter_block(key);
    const uint32_t* cycles = cpu.costs_.cached(key);
    if (!cycles) [[unlikely]] {
        cpu.charge_uncached_block(key);
        return;
    }
    cpu.clock_.advance(*cycles);
}

// The block horizon can come before the real deadline. Only the real one, tested here, ends the
// run.
void Cpu::on_block_past_horizon(uc_engine* uc, uint64_t address, uint32_t size, void* self)
{
    Cpu& cpu = *static_cast<Cpu*>(self);
    if (cpu.clock_.cycles() >= *cpu.horizon_) {
        cpu.stop_before_block(uc, uint32_t(address));
        return;
    }
    on_unusual_block(uc, address, size, self);  // fast-forward's search is due
}

void Cpu::charge_uncached_block(uint64_t key)
{
    // The key holds the address in its low 32 bits and the size in its high 32 bits.
    clock_.advance(costs_.fill_probing_state(uint32_t(key), uint32_t(key >> 32)));
}

void Cpu::on_unusual_block(uc_engine* uc, uint64_t address, uint32_t size, void* self)
{
    Cpu& cpu = *static_cast<Cpu*>(self);
    if (cpu.stops_before(uint32_t(address))) [[unlikely]] {
        // A run that starts on a trap or reset address has to get past it once, or it would stop
        // at the same place without executing anything. A later arrival there stops as usual.
        if (!cpu.skip_trap_once_ || address != cpu.start_pc_) {
            const bool reset = cpu.at_reset(uint32_t(address));
            // block_ still describes the block executed before this one, so its last instruction
            // is the branch that led to the reset.
            if (reset) cpu.reset_branch_ = cpu.last_instruction_of_block();
            cpu.stop_before_block(uc, uint32_t(address), reset ? Stop::Reset : Stop::Trap);
            return;
        }
        cpu.skip_trap_once_ = false;
    }
    if (cpu.fast_forward_blocks_ && (cpu.following_loop_ || cpu.fast_forward_wants(uint32_t(address), size))) {
        on_fast_forward_block(uc, address, size, self);
        return;
    }
    cpu.charge_block(uc, uint32_t(address), size);
}

// Gives the block to fast-forward, which may move `cycles` on over passes it has skipped; the
// difference is passed to skip_cycles before the block itself is charged.
void Cpu::on_fast_forward_block(uc_engine* uc, uint64_t address, uint32_t size, void* self)
{
    Cpu& cpu = *static_cast<Cpu*>(self);
    uint64_t cycles = cpu.clock_.cycles();
    const bool recording = cpu.fast_forward_.recording();
    const bool jump = cpu.fast_forward_.on_block(uint32_t(address), size, cycles, *cpu.horizon_);
    if (cycles != cpu.clock_.cycles()) cpu.skip_cycles(cycles - cpu.clock_.cycles());
    // A search made, a loop followed or left.
    if (cpu.fast_forward_.following() != cpu.following_loop_ || cpu.fast_forward_.recording() != recording)
        cpu.choose_block_path();
    // The registers and memory of a jump are changed only after Unicorn has returned, so this
    // block is refused and run() applies the jump.
    if (jump) {  // run() makes it
        cpu.stop_before_block(uc, uint32_t(address));
        return;
    }
    cpu.charge_block(uc, uint32_t(address), size);
}

void Cpu::charge_block(uc_engine* uc, uint32_t address, uint32_t size)
{
    // A stop from this hook comes before the block runs: the block is charged when it does.
    if (clock_.cycles() >= *horizon_) [[unlikely]] {
        stop_before_block(uc, address);
        return;
    }
    // With the watch on, the core is halted before the first block that would run with IRQs
    // enabled. The mask is tested at block starts only.
    if (watch_enable_ && !(cpsr() & Psr::kIrqDisable)) [[unlikely]] {
        stop_at_next_block();
        stop_before_block(uc, address);
        return;
    }
    enter_block(BlockCostCache::key(address, size));
    uint32_t cycles = 0;
    // With the debugger's hook at every instruction, the instructions are costed there.
    if (attached_blocks_ != Blocks::ByInstruction) [[likely]] {
        cycles = costs_.cost_probing_state(address, size);
        if (credit_) [[unlikely]] {
            // Credit is time already paid for, used up before the clock moves. A block of 10
            // cycles with a credit of 4 advances it by 6; with a credit of 12 it advances by 0 and
            // leaves 2. Once the credit is gone the short path may be used again.
            const uint32_t used = std::min(cycles, credit_);
            cycles -= used;
            credit_ -= used;
            if (!credit_) choose_block_path();
        }
        clock_.advance(cycles);
    }
    if (!observers_.empty()) [[unlikely]] {
        const bool thumb = in_thumb();
        // Observers get the cycles charged here, after credit. The figure is 0 when instructions
        // are costed one by one.
        for (ExecutionObserver* observer : observers_) observer->on_block(address, size, thumb, cycles);
    }
}

void Cpu::stop_before_block(uc_engine* uc, uint32_t address, Stop::Kind kind)
{
    // A plain deadline does not replace a reason decided earlier, so a fault or request found
    // first is still what run() reports.
    const Stop::Kind why = kind == Stop::Deadline && stop_ ? stop_->kind : kind;
    stop_ = Stop{why, Stop::Resume::BeforeBlock, address};
    uc_emu_stop(uc);
}

bool Cpu::on_unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self)
{
    Cpu& cpu = *static_cast<Cpu*>(self);
    BusFault::Kind kind = type == UC_MEM_WRITE_UNMAPPED ? BusFault::Kind::Write
                          : type == UC_MEM_FETCH_UNMAPPED ? BusFault::Kind::Fetch
                                                          : BusFault::Kind::Read;
    // For a failed fetch the faulting address is itself the PC. For data accesses locate finds the
    // instruction from the address, direction and size.
    const uint32_t pc = kind == BusFault::Kind::Fetch
                            ? uint32_t(address)
                            : cpu.locate(uint32_t(address), kind == BusFault::Kind::Write, unsigned(size));
    cpu.fault_ = {kind, uint32_t(address), pc, unsigned(size)};
    cpu.decide_stop(Stop::BusFault);
    // Returning false tells Unicorn the access was not repaired, so emulation ends with an error
    // code; run() looks at the recorded stop before that code and reports the bus fault.
    return false;
}

bool Cpu::on_write_protected(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* self)
{
    Cpu& cpu = *static_cast<Cpu*>(self);
    // Internal SRAM is never ROM, so a refused write there is handled as memory the cache has
    // taken.
    if (cpu.bus_.in_sram(uint32_t(address), 1)) return on_cache_taken(uc, type, address, size, value, self);
    cpu.fault_ = {BusFault::Kind::RomWrite, uint32_t(address), cpu.locate(uint32_t(address), true, unsigned(size)),
                  unsigned(size)};
    cpu.decide_stop(Stop::BusFault);
    return false;
}

void Cpu::on_interrupt(uc_engine* uc, uint32_t number, void* self)
{
    Cpu& cpu = *static_cast<Cpu*>(self);
    // Number 2 is the SWI; the PC is already past it. Anything else Unicorn raises for
    // this core (breakpoint, exception return trouble) stops the run as an error.
    if (number != 2) cpu.error_ = "processor exception " + std::to_string(number) + " not modelled";
    cpu.decide_stop(number == 2 ? Stop::SoftwareInterrupt : Stop::Error);
    uc_emu_stop(uc);
}

bool Cpu::on_invalid_instruction(uc_engine*, void* self)
{
    static_cast<Cpu*>(self)->decide_stop(Stop::Undefined);
    return false;
}

// Runs until a hook stops the core, and returns why. The horizons are kept as pointers and read
// again at each block, so a deadline moved during the run takes effect at the next block start.
Cpu::Stop::Kind Cpu::run(Scheduler& scheduler)
{
    scheduler_ = &scheduler;
    horizon_ = scheduler.horizon();
    block_horizon_ = scheduler.block_horizon();
    mark_search();
    // The last run's stop must be gone before Unicorn starts, since stop_before_block and the code
    // after emulation both consult it.
    stop_.reset();
    running_ = true;
    data_accesses_ = {};  // a run starts between two blocks, whatever the last one left
    start_pc_ = pc();
    skip_trap_once_ = stops_before(start_pc_);
    const bool thumb = cpsr() & Psr::kThumb;
    if (attachment_) attachment_->run_starting();
    // No end address: every stop comes from a hook.
    const uc_err err = uc_emu_start(uc_, start_pc_ | (thumb ? 1 : 0), UINT64_MAX, 0, 0);
    // The refused block has not run, so the PC is set to its start. The Thumb bit goes into bit 0
    // because Unicorn takes the instruction set from there when the PC is written.
    if (stop_ && stop_->resume == Stop::Resume::BeforeBlock)
        set_pc(stop_->address | ((cpsr() & Psr::kThumb) ? 1u : 0u));
    if (attachment_) attachment_->run_ended();
    if (stop_ && stop_->resume == Stop::Resume::AfterStore) complete_stopped_store(stop_->address);
    running_ = false;
    // A cache setting left pending during the run is applied here, with the engine no longer
    // executing.
    if (cache_pending_) apply_cache();
    if (fast_forward_.jump_pending()) {
        // A counting loop's passes that fit before the next event, done at once.
        uint64_t cycles = clock_.cycles();
        fast_forward_.apply(cycles);
        skip_cycles(cycles - clock_.cycles());
        choose_block_path();
        stop_at_next_block();
    }
    // A specific reason comes first, because a hook that refuses an access also makes Unicorn
    // return an error. A deadline stop still lets a Unicorn error through.
    if (stop_ && stop_->kind != Stop::Deadline) return stop_->kind;
    if (err != UC_ERR_OK) {
        error_ = uc_strerror(err);
        return Stop::Error;
    }
    return horizon_ == &kStopNow ? Stop::Requested : Stop::Deadline;
}

// Enters an exception as the ARM core does. From Thumb user code with CPSR 0x30, an IRQ gives CPSR
// 0x92 (IRQ mode, IRQs masked, ARM state) and SPSR 0x30. The caller supplies the return address in
// `link`, already adjusted for the kind of exception.
void Cpu::take_exception(ExceptionKind kind, uint32_t link, uint32_t vector)
{
    const ExceptionEntry entry = entry_for(kind);
    const uint32_t old = cpsr();
    uint32_t next = (old & ~(Psr::kModeMask | Psr::kThumb)) | uint32_t(entry.mode) | Psr::kIrqDisable;
    if (entry.disable_fiq) next |= Psr::kFiqDisable;
    // The mode changes before the SPSR and r14 are written, as both are banked: in the other order
    // they would land in the interrupted mode's registers.
    set_cpsr(next);
    set_spsr(old);
    set_reg(14, link);
    set_pc(vector);
    for (ExecutionObserver* observer : observers_) observer->on_exception(kind, link);
}

// Three records depend on the code bytes: translations, block costs and located instructions. The
// last are cleared entirely, whatever the range.
void Cpu::invalidate_code(uint32_t address, uint32_t length)
{
    drop_translations(address, length);
    costs_.forget(address, length);
    for (LocatedEntry& e : located_) e = {};
}

// Drops what was remembered about overwritten code and returns true when the running block must be
// cut short, because the store changes instructions of it still to come. The store's PC is asked
// for only after the ranges are known to overlap.
bool Cpu::on_store_into_code(uint32_t address, unsigned length, uint32_t (*store_pc)(void*), void* context)
{
    if (costs_.may_hold(address, length)) {
        costs_.forget(address, length);
        for (LocatedEntry& e : located_) e = {};
    }
    const uint64_t end = uint64_t(address) + length, block_end = uint64_t(block_.start) + block_.size;
    if (end <= block_.start || address >= block_end) return false;
    const uint32_t pc = store_pc(context);
    // With an ARM store at 0x1008 in a block from 0x1000 to 0x1020, a word written at 0x1004 ends
    // at 0x1008 and changes nothing ahead; one at 0x1010 ends at 0x1014, past 0x100c, and does.
    if (end <= pc + (in_thumb() ? 2u : 4u)) return false;  // only what has run, or the store itself
    // The store runs again in a block of its own, and the rest after it.
    if (attached_blocks_ != Blocks::ByInstruction) owe_rest_of_block(pc);
    return true;
}

// The tracker counts from the start of RAM, so the address has to lie in RAM or the subtraction
// wraps.
void Cpu::on_watched_store(uint32_t address) { bus_.ram_writes().note_at(address - bus_.memory_map().ram.base); }

// Replaces the guard: the old hook goes before the new function is stored, and an empty function
// leaves no hook and no cost. Unicorn's hook range includes its end address, hence the last byte
// of RAM.
void Cpu::set_write_guard(std::function<bool(uint32_t, unsigned)> allowed)
{
    if (guard_hook_) {
        uc_hook_del(uc_, guard_hook_);
        guard_hook_ = 0;
    }
    write_allowed_ = std::move(allowed);
    if (write_allowed_)
        check(uc_hook_add(uc_, &guard_hook_, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_guarded_write), this,
                          bus_.memory_map().ram.base, bus_.memory_map().ram.base + bus_.memory_map().ram.size - 1),
              "write guard hook");
}

void Cpu::on_guarded_write(uc_engine* uc, uc_mem_type, uint64_t address, int size, int64_t, void* self)
{
    Cpu& cpu = *static_cast<Cpu*>(self);
    // Once a stop is decided, further stores are not judged, so the first fault stays recorded.
    if (cpu.stopping() || cpu.write_allowed_(uint32_t(address), unsigned(size))) return;
    cpu.fault_ = {BusFault::Kind::Guarded, uint32_t(address), cpu.locate(uint32_t(address), true, unsigned(size)),
                  unsigned(size)};
    cpu.decide_stop(Stop::GuardViolation);
    uc_emu_stop(uc);
}

}  // namespace ev40
