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
#include <map>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "core/fast_forward/access_locator.h"
#include "core/cycle_cost.h"
#include "core/fast_forward/fast_forward.h"

namespace ev40 {

class Bus;
class Clock;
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
// profiler is one. `cycles` is what the block was charged on the clock as it started (0 while
// the debugger costs instructions one at a time); `link` is the exception's link register.
class ExecutionObserver {
public:
    virtual ~ExecutionObserver() = default;
    virtual void on_block(uint32_t address, uint32_t size, bool thumb, uint32_t cycles) = 0;
    virtual void on_exception(ExceptionKind kind, uint32_t link) = 0;
};

// A memory access that nothing answered, or that the memory would not take (ROM writes).
struct BusFault {
    enum class Kind { Read, Write, Fetch, RomWrite, Guarded };
    Kind kind;
    uint32_t address;
    uint32_t pc;
    unsigned size;
    std::string describe() const;
};

class Cpu {
public:
    enum class Stop {
        Deadline,           // the next event is due
        Trap,               // a block started in the trap range; the PC is there
        Requested,          // a device or the board asked the core to stop (idle, IRQ line)
        SoftwareInterrupt,  // SWI executed; the PC is past it
        Undefined,          // undefined instruction; the PC is at it
        BusFault,           // see last_fault()
        Error,              // anything else Unicorn reported; see last_error()
        Debug,              // a breakpoint, a finished step or a watched write; see debug_event()
        GuardViolation,     // a store the write guard refused; see last_fault()
        Reset,              // a block started at the reset vector or the reset code; see reset_branch()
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
    uint32_t current_pc() const { return in_access_ ? access_pc_ : pc(); }
    void set_pc(uint32_t value) { set_reg(15, value); }
    uint32_t cpsr() const;
    bool in_thumb() const { return cpsr() & Psr::kThumb; }
    void set_cpsr(uint32_t value);  // switches the banked registers with the mode
    uint32_t spsr() const;
    void set_spsr(uint32_t value);
    // SP or LR of another mode, without leaving the current one for good.
    uint32_t banked(Mode mode, unsigned n);

    // Runs from the current PC. Stops when the clock reaches *horizon (the next event or the
    // end of the slice, checked at every block: devices move it during the run), when a
    // block starts inside the trap range, or at the first fault.
    Stop run(const uint64_t* horizon);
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

    // Debugger support: breakpoints, a single step and write watchpoints over SDRAM. A
    // breakpoint is a hook on its own address, so setting one retranslates only the blocks
    // that hold it and the rest runs at full speed (fast-forward off: every pass of a loop
    // must meet it). A step and watchpoints need a hook at every instruction, installed only
    // while one of them is in use; while it is, instructions are costed one at a time. Either
    // way a stop between two instructions is exact.
    enum class DebugEvent { None, Breakpoint, Step, Watch };
    void add_breakpoint(uint32_t address);
    void remove_breakpoint(uint32_t address);
    // The run stops before an instruction that writes to [address, address + length), with
    // the write undone, and after a bus master's transfer unit that writes there (the bus
    // tells; see take_master_watch_hit). False unless the range lies in SDRAM.
    bool add_watchpoint(uint32_t address, uint32_t length);
    void remove_watchpoint(uint32_t address, uint32_t length);
    // The instruction at the PC runs even with a breakpoint or a watched write in it; with
    // `step` the run stops before the next one.
    void resume_from_debugger(bool step);
    // As resume_from_debugger, stopping after `count` instructions (none: no stop). Without
    // `exempt` a breakpoint or watched write at the PC stops the run at once: a run taken up
    // again from a saved state meets what lies where it starts.
    void resume_for_steps(uint64_t count, bool exempt);
    // The instructions run since the debugger last resumed.
    uint64_t steps_done() const { return debug_.steps_done; }
    DebugEvent debug_event() const { return debug_.event; }
    uint32_t watch_hit_address() const { return debug_.watch_address; }
    // Cycles the clock holds for the rest of a block a breakpoint stopped in, not yet run: the
    // instruction at the PC starts at the clock's cycle less these.
    uint32_t cycles_charged_ahead() const { return credit_; }
    // Who made the watched write: "" for the core, else the bus master ("ZDMA0").
    const std::string& watch_hit_writer() const { return debug_.watch_writer; }
    // Whether a bus master wrote to a watched range since the last call; the hit is then
    // the debug event, and the core has been asked to stop before its next instruction.
    bool take_master_watch_hit();
    // Writes to [address, address + length) noted without stopping the core (whole blocks
    // run, fast-forward stays on): a quick look at whether a stretch of a run writes there at
    // all. A bus master's write there still stops the run as a watched one does.
    void note_writes(uint32_t address, uint32_t length);
    void forget_noted_writes();
    bool noted_write() const { return noted_.hit; }
    // Cycles the clock holds for instructions of a block that a stop cut short (a breakpoint,
    // a store to a device register): the next block costs that much less.
    uint32_t charged_ahead() const { return credit_; }

    // Write guard: every store of the core into SDRAM is offered to `allowed`; one it refuses
    // stops the run (Stop::GuardViolation, last_fault() names it). Null switches it off.
    void set_write_guard(std::function<bool(uint32_t address, unsigned size)> allowed);

    // Fast-forward of waiting loops (fast_forward.h); off unless asked for.
    void set_fast_forward(bool on)
    {
        fast_forward_.set_enabled(on);
        choose_block_path();
    }
    const FastForward& fast_forward() const { return fast_forward_; }
    // Whether SDRAM is free of bus-master writes (no DMA running); fast-forward needs it.
    void set_memory_quiet(std::function<bool()> quiet) { memory_quiet_ = std::move(quiet); }

    // One observer or none (null); with none the block hook pays nothing for it.
    void set_observer(ExecutionObserver* observer)
    {
        observer_ = observer;
        choose_block_path();
    }

    uc_engine* engine() { return uc_; }

private:
    static void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    // A block in the stop range, or any block with anything of choose_block_path on.
    static void on_unusual_block(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    // To be called wherever fast-forward, the interrupt-enable watch, the instruction hook,
    // the credit, the observer or the stop range change.
    void choose_block_path();
    static void on_instruction(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    static void on_breakpoint(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    static void on_guarded_write(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                                 int64_t value, void* self);
    static void on_watched_write(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                                 int64_t value, void* self);
    static void on_noted_write(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                               int64_t value, void* self);
    void stop_for_master_write(const char* master, uint32_t address);
    // Ends the run before the next block, whatever its clock says.
    void stop_at_next_block()
    {
        stop_requested_ = true;
        horizon_ = &kStopNow;
    }
    bool stops_before(uint32_t address) const;
    bool at_reset(uint32_t address) const;
    uint32_t last_instruction_of_block() const;
    // Off the hook's path, which then needs no registers saved.
    [[gnu::noinline]] void charge_uncached_block(uint64_t key);
    // Stops the core before the block at `address` runs. With an instruction hook anywhere
    // (a breakpoint's), Unicorn leaves the PC at the start of the block it entered first when
    // a block hook stops it, so run() puts the PC back.
    void stop_before_block(uc_engine* uc, uint32_t address);
    void update_instruction_hook();
    void finish_debug_run();
    // Drops the translated blocks that overlap [address, address + length) of ROM or SDRAM.
    void drop_translations(uint32_t address, uint32_t length);
    void drop_all_translations();
    // What the instructions from `address` to the end of the running block cost.
    uint32_t rest_of_block_cycles(uint32_t address) const;
    static bool on_unmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                            int64_t value, void* self);
    static bool on_write_protected(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                                   int64_t value, void* self);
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
    uint32_t fetch(uint32_t address, unsigned size) const;
    void read_all_registers(uint32_t regs[17]) const;  // r0..r15, CPSR
    void complete_stopped_store();

    Bus& bus_;
    Clock& clock_;
    std::vector<IoWindow> io_windows_;
    uc_engine* uc_ = nullptr;
    BlockCostCache costs_;
    FastForward fast_forward_;
    bool fast_forward_jump_ = false;
    std::function<bool()> memory_quiet_;
    ExecutionObserver* observer_ = nullptr;
    std::function<bool(uint32_t, unsigned)> write_allowed_;
    uc_hook guard_hook_ = 0;
    // What each block's clock is compared with: the run's horizon, or kStopNow once a stop
    // has been asked for.
    const uint64_t* horizon_ = nullptr;
    static constexpr uint64_t kStopNow = 0;
    uint32_t trap_low_ = 0, trap_high_ = 0;
    uint32_t reset_code_ = 0;
    // Every address a run stops before lies below this.
    uint32_t stops_below_ = 1;
    // Blocks below this take on_unusual_block: stops_below_, or all of them (2^32).
    uint64_t slow_below_ = 1;
    uint32_t reset_branch_ = 0;
    uint32_t start_pc_ = 0;
    bool skip_trap_once_ = false;
    bool stopped_before_block_ = false;
    uint32_t stopped_block_ = 0;
    bool stop_requested_ = false;  // set by stop_at_next_block
    bool watch_enable_ = false;
    Stop pending_stop_ = Stop::Deadline;
    bool have_pending_stop_ = false;
    BusFault fault_{};
    std::string error_;
    struct Watchpoint { uint32_t address, length; uc_hook hook; };
    struct UndoWrite { uint32_t address, length; uint8_t old[8]; };
    struct DebugState {
        std::map<uint32_t, uc_hook> breakpoints;  // address, its hook
        std::vector<Watchpoint> watchpoints;
        uc_hook instruction_hook = 0;
        bool stepping = false;
        uint64_t steps_wanted = 0;
        uint64_t steps_done = 0;
        bool stepping_over = false;   // resumed at a breakpoint: its instruction runs first
        bool executed = false;        // an instruction ran since the debugger resumed
        bool first = false;           // the next instruction is the one resumed at
        bool exempt = false;          // the running instruction is that one
        uint32_t instruction = 0;     // the running instruction
        uint32_t pending_cycles = 0;  // its cost, charged once it has completed
        DebugEvent event = DebugEvent::None;
        uint32_t watch_address = 0;
        std::string watch_writer;     // "" for the core
        bool master_hit = false;      // a bus master's write, not yet taken by the board
        std::vector<UndoWrite> undo;  // the core's watched writes of the stopped instruction
    } debug_;
    struct NotedWrites {
        std::vector<Watchpoint> ranges;
        bool hit = false;
    } noted_;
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
    bool in_access_ = false;
    bool access_is_write_ = false;
    uint32_t access_pc_ = 0;
    // A stop right after a store to a register (see request_stop).
    bool precise_stop_ = false;
    uint32_t precise_pc_ = 0;
    uint32_t credit_ = 0;  // cycles charged for instructions that did not run
    struct LocatedEntry { uint32_t block, size, address, key, pc; };
    static constexpr unsigned kLocatedEntries = 1024;
    LocatedEntry located_[kLocatedEntries] = {};
};

}  // namespace ev40
