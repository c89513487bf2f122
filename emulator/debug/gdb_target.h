// What a debugger may do to the board: read and write the core's registers and memory as
// the core sees them, set breakpoints and write watchpoints, and run the board in slices.
// Virtual time only moves inside run_slice(), so it stands still while the debugger looks.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "debug/panel_tools.h"

namespace ev40 {

class IoTrace;

// A change the debugger makes to the board: what a recording of the run's inputs keeps.
struct DebuggerChange {
    enum class Kind { Memory, Register, Reset };
    Kind kind;
    uint32_t address = 0;        // Memory: where; Register: GDB's number (0-15, 25 the CPSR)
    uint32_t value = 0;          // Register
    std::vector<uint8_t> bytes;  // Memory
};

class GdbTarget {
public:
    // r0-r15 and the CPSR, in that order in a 'g' packet; the CPSR has number 25 in GDB's
    // ARM core feature (the old FPA registers sat in between).
    static constexpr unsigned kRegisterCount = 17;
    static constexpr unsigned kCpsrNumber = 25;

    explicit GdbTarget(Board& board, PanelTools panel = {}, IoTrace* trace = nullptr)
        : board_(board), panel_(std::move(panel)), trace_(trace)
    {
    }

    // The target description: GDB's org.gnu.gdb.arm.core feature.
    static const std::string& target_xml();

    // A CPSR whose mode field names one of the core's seven modes.
    static bool names_a_mode(uint32_t cpsr);

    std::vector<uint32_t> registers() const;
    // False, with nothing written, for a register GDB has no number for here or a CPSR
    // whose mode field names no mode.
    bool set_registers(const std::vector<uint32_t>& values);
    bool read_register(unsigned number, uint32_t& value) const;
    bool write_register(unsigned number, uint32_t value);

    // SDRAM and ROM directly; device registers through the bus, with their side effects, in
    // the widest accesses that address and length allow. Reading stops at the first byte
    // nothing answers; writing is all or nothing.
    std::vector<uint8_t> read_memory(uint32_t address, uint32_t length);
    bool write_memory(uint32_t address, const std::vector<uint8_t>& bytes);

    void insert_breakpoint(uint32_t address);
    void remove_breakpoint(uint32_t address);
    // Write watchpoints, in SDRAM only; false elsewhere.
    bool insert_watchpoint(uint32_t address, uint32_t length);
    void remove_watchpoint(uint32_t address, uint32_t length);
    // What a detach leaves behind: nothing.
    void remove_all();
    // The breakpoints and watchpoints in the core, or out of it while they are not to stop
    // it (a reset, a reverse step); they stay set either way.
    void arm_core(bool armed);
    const std::set<uint32_t>& breakpoints() const { return breakpoints_; }
    const std::vector<std::pair<uint32_t, uint32_t>>& watchpoints() const { return watchpoints_; }

    // Before running on: continue, or execute one instruction.
    void resume(bool step);
    // Runs until the virtual time `end_ps`, a debug stop or the end of the program.
    RunResult run_slice(uint64_t end_ps);
    // From where the ROM calls main to main's first instruction, halted there.
    RunResult run_to_main();
    // The reset button, then run_to_main(): the ROM's reset runs clear of the breakpoints,
    // watchpoints and a step in progress, which are back in force for the new program.
    // `kept`, when given, is why the image loaded before runs again (Board::reset), or "".
    RunResult reset(std::string* kept = nullptr);

    Board& board() { return board_; }
    const PanelTools& panel() const { return panel_; }
    // Told of every write to memory or a register and every reset, just before it is made,
    // and only when it will be: the board is halted where it happens.
    void on_change(std::function<void(const DebuggerChange&)> observer) { observer_ = std::move(observer); }
    // Told after the debugger put the board back to an earlier moment (a reverse step or
    // continue, a state loaded): what it took after that moment is no longer part of the run.
    void on_went_back(std::function<void()> observer) { went_back_observer_ = std::move(observer); }
    void went_back() const
    {
        if (went_back_observer_) went_back_observer_();
    }
    // The run's peripheral trace, nullptr when it writes none.
    IoTrace* trace() { return trace_; }
    // What the front end says of a file a monitor command is to write ("" or why not: it is
    // one of the run's inputs); the file is also checked as every output is.
    void set_output_check(std::function<std::string(const std::string& path)> check) { output_check_ = std::move(check); }
    // "" when `path` may be written now, else why not; `what` names the file ("state").
    std::string output_problem(const std::string& path, const std::string& what) const;

private:
    bool write_device(uint32_t address, const std::vector<uint8_t>& bytes);
    void changing(DebuggerChange change) const;

    Board& board_;
    PanelTools panel_;
    IoTrace* trace_;
    std::set<uint32_t> breakpoints_;
    std::vector<std::pair<uint32_t, uint32_t>> watchpoints_;
    std::function<void(const DebuggerChange&)> observer_;
    std::function<void()> went_back_observer_;
    std::function<std::string(const std::string&)> output_check_;
};

}  // namespace ev40
