// The ARM7TDMI core: Unicorn's TI925T model (ARMv4T, the ARM7TDMI's instruction set; an
// ARMv5 instruction traps as undefined, as on the real core) on the board's memory map.
//
// The core runs until the next device event is due, costing each block of instructions on
// the virtual clock as it starts (see cycle_cost.h). Exceptions are entered here, as the
// ARM7TDMI enters them: the mode's banked SP and LR, SPSR, the I (and for FIQ and reset the
// F) bit, ARM state, and the link-register offsets of the exception kind.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "core/cycle_cost.h"
#include "core/fast_forward/fast_forward.h"
#include "core/unicorn_store_path.h"

namespace ev40 {

class Bus;
class Clock;
class Scheduler;
class StateReader;
class StateWriter;

enum class Mode : uint32_t {
    User = 0x10, Fiq = 0x11, Irq = 0x12, Supervisor = 0x13, Abort = 0x17, Undefined = 0x1b, System = 0x1f
};
const char* mode_name(uint32_t cpsr);  // "SVC", "IRQ", ... or "???"
bool parse_mode(const std::string& text, Mode& mode);  // "svc", "irq", "fiq", "abt", "und", "usr", "sys"

enum class ExceptionKind { Reset, Undefined, SoftwareInterrupt, PrefetchAbort, DataAbort, Irq, Fiq };

struct Psr {
    static constexpr uint32_t kModeMask = 0x1f;
    static constexpr uint32_t kThumb = 1u << 5;
    static constexpr uint32_t kFiqDisable = 1u << 6;
    static constexpr uint32_t kIrqDisable = 1u << 7;
};

// Told of every block the core is about to run and of every exception it enters; the
// profiler is one, a test's probe of a function's calls another. `cycles` is what the block
// was charged on the clock as it started (0 while the debugger costs instructions one at a
// time); `link` is the exception's link register.
class ExecutionObserver {
public:
    virtual ~ExecutionObserver() = default;
    virtual void on_block(uint32_t address, uint32_t size, bool thumb, uint32_t cycles) = 0;
    virtual void on_exception(ExceptionKind kind, uint32_t link) { (void)kind, (void)link; }
};

// What stops the core between two instructions (the debugger, debug_controller.h) attaches as:
// told as each run starts and ends, so that it can take up its hooks' work around the run.
class RunAttachment {
public:
    virtual ~RunAttachment() = default;
    virtual void run_starting() = 0;
    virtual void run_ended() = 0;
};

// A memory access that nothing answered, or that the memory would not take (ROM writes).
struct BusFault {
    // RegisterRead, RegisterWrite: an address of a device window that no register answers.
    enum class Kind { Read, Write, Fetch, RomWrite, Guarded, CacheTaken, CacheTakenFetch, RegisterRead, RegisterWrite };
    Kind kind;
    uint32_t address;
    uint32_t pc;
    unsigned size;
    std::string describe() const;
    bool fetch() const { return kind == Kind::Fetch || kind == Kind::CacheTakenFetch; }
};

class Cpu : private StoreObserver {
public:
    // Why a run ended, and where the core takes up again after the hook that stopped it.
    struct Stop {
        enum class Kind : uint8_t {
            Deadline,           // the next event is due
            Trap,               // a block started in the trap range; the PC is there
            Requested,          // a device or the board asked the core to stop (idle, IRQ line)
            SoftwareInterrupt,  // SWI executed; the PC is past it
            Undefined,          // undefined instruction; the PC is at it
            BusFault,           // see last_fault()
            Error,              // anything else Unicorn reported; see last_error()
            Debug,              // a breakpoint, a finished step or a watched write (debug_controller.h)
            GuardViolation,     // a store the write guard refused; see last_fault()
            Reset,              // a block started at the reset vector or the reset code; see reset_branch()
        };
        using enum Kind;
        // BeforeBlock: the block at `address` has not run, wherever Unicorn left the PC.
        // AfterStore: the single store to a register at `address` has written, and the run
        // completes it. AsLeft: the PC is where Unicorn left it.
        enum class Resume : uint8_t { AsLeft, BeforeBlock, AfterStore };

        Kind kind;
        Resume resume = Resume::AsLeft;
        uint32_t address = 0;
    };

    Cpu(Bus& bus, Clock& clock);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    uint32_t reg(unsigned n) const;  // r0..r15 of the current mode
    void set_reg(unsigned n, uint32_t value);
    uint32_t pc() const { return reg(15); }
    // The instruction being executed: inside a register access or at a fault, the one making
    // the access (see access_locator.h); otherwise the PC.
    uint32_t current_pc() const { return access_ ? access_->pc : pc(); }
    void set_pc(uint32_t value) { set_reg(15, value); }
    uint32_t cpsr() const;
    bool in_thumb() const { return cpsr() & Psr::kThumb; }
    void set_cpsr(uint32_t value);  // switches the banked registers with the mode
    uint32_t spsr() const;
    void set_spsr(uint32_t value);
    // SP or LR of another mode, without leaving the current one for good.
    uint32_t banked(Mode mode, unsigned n);

    // Runs from the current PC. Stops when the clock reaches the scheduler's horizon (the
    // next event or the end of the slice, checked at every block: devices move it during the
    // run), when a block starts inside the trap range, or at the first fault. Fast-forward's
    // next search is the scheduler's core mark.
    Stop::Kind run(Scheduler& scheduler);
    // Addresses [low, high) at which the run stops before executing (the ROM's return
    // points); the block the run starts with is exempt.
    void set_trap_range(uint32_t low, uint32_t high);
    // A run also stops before a block at the reset vector (address 0), and before one at
    // `entry`, the reset code the vector branches to, unless it comes from the vector: a
    // branch of the program there resets the board. The block the run starts with is exempt.
    void set_reset_code(uint32_t entry);
    // After Stop::Reset: the address of the instruction that branched there.
    uint32_t reset_branch() const { return reset_branch_; }
    // From a device callback or a hook: stop before the next instruction (right after a
    // store to a register; after any other register access, at the end of its block).
    void request_stop();
    // While an IRQ or FIQ waits for the core to clear its disable bit, the run must look at
    // the CPSR at every block.
    void watch_interrupt_enable(bool on)
    {
        watch_enable_ = on;
        choose_block_path();
    }

    const BusFault& last_fault() const { return fault_; }
    const std::string& last_error() const { return error_; }

    void take_exception(ExceptionKind kind, uint32_t link, uint32_t vector);
    // Save states (between runs): registers of every mode; the code is the board's to
    // invalidate once memory is back.
    void save(StateWriter& out);  // not const: a banked register is read by switching modes
    void load(StateReader& in);
    // After uc-level memory changes made from outside (loader, harness, debugger).
    void invalidate_code(uint32_t address, uint32_t length);
    // Cycles the clock holds for instructions of a block that a stop cut short (a breakpoint,
    // a store to a device register): the next block costs that much less, and the instruction
    // at the PC starts at the clock's cycle less these.
    uint32_t charged_ahead() const { return credit_; }

    // Write guard: every store of the core into SDRAM is offered to `allowed`; one it refuses
    // stops the run (Stop::GuardViolation, last_fault() names it). Null switches it off.
    void set_write_guard(std::function<bool(uint32_t address, unsigned size)> allowed);

    // Fast-forward of waiting loops (fast_forward/fast_forward.h); off unless asked for.
    void set_fast_forward(bool on)
    {
        fast_forward_.set_enabled(on);
        choose_block_path();
    }
    const FastForward& fast_forward() const { return fast_forward_; }
    // Whether SDRAM is free of bus-master writes (no DMA running); fast-forward needs it.
    void set_memory_quiet(std::function<bool()> quiet) { fast_forward_.set_memory_quiet(std::move(quiet)); }

    // Observers of the blocks and exceptions; with none the block hook pays nothing for them.
    void add_observer(ExecutionObserver& observer);
    void remove_observer(ExecutionObserver& observer);

    // What attaches below the level of blocks (the debugger, a test's probe): Unicorn's hooks
    // before an instruction in [low, high] (every one: low > high) and before a store into
    // [low, high], added and removed through the core. A block translated before a hook was
    // added may not call it: drop_translations.
    using InstructionHook = void (*)(uc_engine*, uint64_t address, uint32_t size, void* user);
    using StoreHook = void (*)(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user);
    uc_hook add_instruction_hook(uint32_t low, uint32_t high, InstructionHook hook, void* user);
    uc_hook add_store_hook(uint64_t low, uint64_t high, StoreHook hook, void* user);
    void remove_hook(uc_hook hook);
    // How the attachment needs blocks run: whole, with fast-forward; whole, without it (every
    // pass of a loop must meet a breakpoint); or one instruction at a time, each costed by
    // the attachment, none by the block.
    enum class Blocks : uint8_t { Whole, EveryPass, ByInstruction };
    void attach(RunAttachment* attachment, Blocks blocks);
    // From the attachment's hooks: a stop with a reason of its own is decided; end the run
    // where the hook stands, for `kind`; end it before the next block (Stop::Requested); the
    // clock has reached the run's horizon.
    bool stopping() const { return stop_ && stop_->kind != Stop::Deadline; }
    void stop_here(Stop::Kind kind);
    void stop_at_next_block() { horizon_ = block_horizon_ = &kStopNow; }
    bool at_horizon() const;
    // The block was charged whole when it started; from `address` on it has not run.
    void owe_rest_of_block(uint32_t address);
    // Drops the translated blocks that overlap [address, address + length) of ROM or SDRAM:
    // a translated block keeps the hook calls it was translated with.
    void drop_translations(uint32_t address, uint32_t length);
    void drop_all_translations();
    // Plain memory as the core fetches it.
    uint32_t fetch(uint32_t address, unsigned size) const;

private:
    // The block hook: the common block pays nothing for what is off, fast-forward's next
    // search included (it comes as the block horizon).
    static void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    // A block in the stop range, or any block with anything of choose_block_path on.
    static void on_unusual_block(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    // Off the common path, taken with on_block's own arguments: none to move.
    [[gnu::noinline]] static void on_block_past_horizon(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    // A block fast-forward has work at (FastForward::wants), then charged as any other.
    [[gnu::noinline]] static void on_fast_forward_block(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    // Whether fast-forward has work at this block while no loop is followed: it records the
    // blocks from its search's cycle on.
    bool fast_forward_wants(uint32_t address, uint32_t size);
    // Fast-forward's next search as the scheduler's core mark.
    void mark_search();
    // The rest of a block's start off the common path: the horizon, the interrupt-enable
    // watch, the cost with what the clock holds ahead, the observers.
    void charge_block(uc_engine* uc, uint32_t address, uint32_t size);
    // To be called wherever fast-forward, the interrupt-enable watch, the attachment's
    // blocks, the credit, the observers or the stop range change.
    void choose_block_path();
    static void on_guarded_write(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                                 int64_t value, void* self);
    // A store of the program into code: the blocks' costs and accesses learnt there go, and a
    // store that overwrites the running block's next instructions ends the block.
    bool on_store_into_code(uint32_t address, unsigned length, uint32_t (*store_pc)(void*), void* context) override;
    // The program's stores into SDRAM noted as its writes, a page at a time.
    void on_watched_store(uint32_t address) override;
    bool stops_before(uint32_t address) const;
    bool at_reset(uint32_t address) const;
    uint32_t last_instruction_of_block() const;
    // Off the hook's path, which then needs no registers saved.
    [[gnu::noinline]] void charge_uncached_block(uint64_t key);
    // Stops the core before the block at `address` runs, for `kind` (or, with Deadline, for
    // the horizon as the run's result takes it). With an instruction hook anywhere (a
    // breakpoint's), Unicorn leaves the PC at the start of the block it entered first when a
    // block hook stops it, so run() puts the PC back.
    void stop_before_block(uc_engine* uc, uint32_t address, Stop::Kind kind = Stop::Deadline);
    // The run ends for `kind` once Unicorn stops.
    void decide_stop(Stop::Kind kind);
    // What the instructions from `address` to the end of the running block cost.
    uint32_t rest_of_block_cycles(uint32_t address) const;
    static bool on_unmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                            int64_t value, void* self);
    static bool on_write_protected(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                                   int64_t value, void* self);
    // The cache (cpu_cache.cpp): the internal SRAM as far as the cache leaves it, and the data
    // accesses costed one by one while the cache or the write buffer is on. A change made
    // inside a run takes effect once the core stops, right after the store that made it.
    void map_internal_memory();
    // Passes fast-forward skipped: the clock and the write buffer's times move on alike.
    void skip_cycles(uint64_t cycles);
    void cache_configured();
    void apply_cache();
    static bool on_cache_taken(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                               void* self);
    static void on_data_access(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                               void* self);
    static void on_interrupt(uc_engine* uc, uint32_t number, void* self);
    static bool on_invalid_instruction(uc_engine* uc, void* self);
    // One of the memory map's device windows as Unicorn reports accesses to it.
    struct IoWindow {
        Cpu* cpu;
        uint32_t base;
    };
    static uint64_t on_io_read(uc_engine* uc, uint64_t offset, unsigned size, void* window);
    static void on_io_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* window);

    void check(uc_err err, const char* what) const;
    uint32_t locate(uint32_t address, bool write, unsigned size);
    struct AccessScope;
    void read_all_registers(uint32_t regs[17]) const;  // r0..r15, CPSR
    void complete_stopped_store(uint32_t pc);
    [[gnu::cold, gnu::noinline]] void register_fault(BusFault::Kind kind, uint32_t address, unsigned size);

    Bus& bus_;
    Clock& clock_;
    std::vector<IoWindow> io_windows_;
    uc_engine* uc_ = nullptr;
    BlockCostCache costs_;
    FastForward fast_forward_;
    // r0-r15 where the engine keeps them (null: read through uc_reg_read).
    const uint32_t* registers_ = nullptr;
    std::vector<ExecutionObserver*> observers_;
    RunAttachment* attachment_ = nullptr;
    Blocks attached_blocks_ = Blocks::Whole;
    std::function<bool(uint32_t, unsigned)> write_allowed_;
    uc_hook guard_hook_ = 0;
    uc_hook data_hook_ = 0;
    // The data accesses of the block running: the clock after the last, and how many came before.
    struct DataAccesses {
        uint64_t clock = UINT64_MAX;
        uint64_t index = 0;
    } data_accesses_;
    bool running_ = false;
    bool cache_pending_ = false;
    // The run's horizon, or kStopNow once a stop has been asked for; and what each block's
    // clock is compared with, that or earlier fast-forward's next search.
    Scheduler* scheduler_ = nullptr;
    const uint64_t* horizon_ = nullptr;
    const uint64_t* block_horizon_ = nullptr;
    static constexpr uint64_t kStopNow = 0;
    uint32_t trap_low_ = 0, trap_high_ = 0;
    uint32_t reset_code_ = 0;
    // Every address a run stops before lies below this.
    uint32_t stops_below_ = 1;
    // Blocks below this take on_unusual_block: stops_below_, or all of them (2^32).
    uint64_t slow_below_ = 1;
    // Fast-forward follows the blocks (on, and the attachment runs them whole); and a loop,
    // which has it told of every block.
    bool fast_forward_blocks_ = false;
    bool following_loop_ = false;
    uint32_t reset_branch_ = 0;
    uint32_t start_pc_ = 0;
    bool skip_trap_once_ = false;
    bool watch_enable_ = false;
    // Decided by a hook during the run. Deadline there is no reason of its own (the horizon
    // reached, a store to complete): the run's result is then an error, a stop asked for, or
    // the deadline.
    std::optional<Stop> stop_;
    BusFault fault_{};
    std::string error_;
    // The block being executed and the register accesses it has made so far.
    struct Block {
        uint32_t start;
        uint16_t size;        // a translated block is at most a few hundred instructions
        uint16_t seen_count;  // of seen_
    } block_{};
    // The block's cost key (BlockCostCache::key) is the record of it with no access seen.
    static_assert(sizeof(Block) == sizeof(uint64_t) && offsetof(Block, size) == 4 &&
                  std::endian::native == std::endian::little);
    void enter_block(uint64_t key) { std::memcpy(&block_, &key, sizeof key); }
    struct SeenAccess { uint32_t address; bool write; };
    static constexpr unsigned kSeenMax = 16;
    SeenAccess seen_[kSeenMax];
    // The register access under way, if one is, and the instruction making it.
    struct RegisterAccess {
        uint32_t pc;
        bool write;
    };
    std::optional<RegisterAccess> access_;
    uint32_t credit_ = 0;  // cycles charged for instructions that did not run
    struct LocatedEntry { uint32_t block, size, address, key, pc; };
    static constexpr unsigned kLocatedEntries = 1024;
    LocatedEntry located_[kLocatedEntries] = {};
    [[gnu::noinline]] uint32_t locate_afresh(LocatedEntry& e, uint32_t address, bool write, unsigned size,
                                             uint32_t key, unsigned occurrence);
};

}  // namespace ev40
