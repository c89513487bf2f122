// What a debugger needs of the core: breakpoints, single steps and write watchpoints over
// SDRAM, attached to the core through its hooks (Cpu::attach). A breakpoint is a hook on its
// own address, so setting one retranslates only the blocks that hold it and the rest runs at
// full speed (fast-forward off: every pass of a loop must meet it). A step and watchpoints
// need a hook at every instruction, installed only while one of them is in use; while it is,
// instructions are costed here one at a time. Either way a stop between two instructions is
// exact.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/cpu.h"

namespace ev40 {

class Bus;
class Clock;

enum class DebugEvent { None, Breakpoint, Step, Watch };

class DebugController final : public RunAttachment {
public:
    DebugController(Cpu& cpu, Bus& bus, Clock& clock);
    ~DebugController() override;
    DebugController(const DebugController&) = delete;
    DebugController& operator=(const DebugController&) = delete;

    void add_breakpoint(uint32_t address);
    void remove_breakpoint(uint32_t address);
    // The run stops before an instruction that writes to [address, address + length), with
    // the write undone, and after a bus master's transfer unit that writes there (the bus
    // tells; see take_master_watch_hit). False unless the range lies in SDRAM.
    bool add_watchpoint(uint32_t address, uint32_t length);
    void remove_watchpoint(uint32_t address, uint32_t length);
    // The instruction at the PC runs even with a breakpoint or a watched write in it; with
    // `step` the run stops before the next one.
    void resume(bool step) { resume_for_steps(step ? 1 : 0, true); }
    // As resume, stopping after `count` instructions (none: no stop). Without `exempt` a
    // breakpoint or watched write at the PC stops the run at once: a run taken up again from
    // a saved state meets what lies where it starts.
    void resume_for_steps(uint64_t count, bool exempt);
    // The instructions run since the debugger last resumed.
    uint64_t steps_done() const { return steps_done_; }
    DebugEvent event() const { return event_; }
    uint32_t watch_hit_address() const { return watch_address_; }
    // Who made the watched write: "" for the core, else the bus master ("ZDMA0").
    const std::string& watch_hit_writer() const { return watch_writer_; }
    // Whether a bus master wrote to a watched range since the last call; the hit is then
    // the debug event, and the core has been asked to stop before its next instruction.
    bool take_master_watch_hit();
    // Writes to [address, address + length) noted without stopping the core (whole blocks
    // run, fast-forward stays on): a quick look at whether a stretch of a run writes there at
    // all. A bus master's write there still stops the run as a watched one does.
    void note_writes(uint32_t address, uint32_t length);
    void forget_noted_writes();
    bool noted_write() const { return noted_hit_; }

private:
    struct Range {
        uint32_t address, length;
        uc_hook hook;
        bool covers(uint32_t a, uint32_t n) const { return a < address + length && a + n > address; }
    };
    struct UndoWrite {
        uint32_t address, length;
        uint8_t old[8];
    };

    void run_starting() override;
    void run_ended() override;
    static void on_instruction(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    static void on_breakpoint(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    static void on_watched_write(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                                 void* self);
    static void on_noted_write(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                               void* self);
    void stop_for_master_write(const char* master, uint32_t address);
    // The hook at every instruction in or out as steps and watchpoints need it, and the core
    // told how to run its blocks.
    void update_instruction_hook();
    void update_attachment();

    Cpu& cpu_;
    Bus& bus_;
    Clock& clock_;
    std::map<uint32_t, uc_hook> breakpoints_;  // address, its hook
    std::vector<Range> watchpoints_;
    uc_hook instruction_hook_ = 0;
    bool stepping_ = false;
    uint64_t steps_wanted_ = 0;
    uint64_t steps_done_ = 0;
    bool stepping_over_ = false;   // resumed at a breakpoint: its instruction runs first
    bool executed_ = false;        // an instruction ran since the debugger resumed
    bool first_ = false;           // the next instruction is the one resumed at
    bool exempt_ = false;          // the running instruction is that one
    uint32_t instruction_ = 0;     // the running instruction
    uint32_t pending_cycles_ = 0;  // its cost, charged once it has completed
    DebugEvent event_ = DebugEvent::None;
    uint32_t watch_address_ = 0;
    std::string watch_writer_;     // "" for the core
    bool master_hit_ = false;      // a bus master's write, not yet taken by the board
    std::vector<UndoWrite> undo_;  // the core's watched writes of the stopped instruction
    std::vector<Range> noted_;
    bool noted_hit_ = false;
};

}  // namespace ev40
