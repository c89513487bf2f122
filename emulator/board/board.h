// The S3CEV40 board: core, memory, devices, ROM stand-in and loader, and the run loop that
// ties the core to the virtual clock. Front ends and tests drive the board through this.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_devices.h"
#include "board/elf_image.h"
#include "board/write_guard.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/cpu.h"
#include "core/debug_controller.h"
#include "core/diagnostics.h"
#include "core/scheduler.h"
#include "core/state_io.h"
#include "devices/rtc.h"

namespace ev40 {

// What an access to an unmapped address (or a write to ROM) does.
enum class BusErrorPolicy {
    Stop,   // the run ends with a bus-error report (the default)
    Abort,  // the core takes a data abort (prefetch abort for a fetch), as with the ABORT input
};

struct BoardOptions {
    std::string pictures_dir = "";   // "" = the sample pictures of the source tree
    bool load_pictures = true;
    Mode start_mode = Mode::Supervisor;
    BusErrorPolicy bus_errors = BusErrorPolicy::Stop;
    // Skip the passes of loops that only wait (fast_forward.h); invisible to the program.
    bool fast_forward = false;
    // Stop the run at the first store outside the memory the program owns (write_guard.h).
    bool guard = false;
    // BMP bytes for the first pictures.size() slots, in picture_slots() order, instead of the
    // files; kept so that a reset loads them again.
    std::vector<std::vector<uint8_t>> pictures = {};
    // The real-time clock's calendar at power-on.
    CalendarTime rtc_start = {};
    // How long a push button's contact bounces at a press or a release (0: clean edges).
    uint64_t button_bounce_ps = 0;
};

struct RunLimits {
    double max_seconds = 0;  // virtual seconds; 0 = no limit
};

enum class Outcome {
    MainReturned,   // main returned to the ROM
    CallReturned,   // a harness call returned
    Timeout,        // the virtual-time limit or the call's cycle budget ran out
    BusError,       // an access nothing answered, or a write to ROM
    Unhandled,      // an exception or interrupt reached a handler slot the program never filled
    IdleForever,    // idle with every interrupt source masked or nothing left to wake it
    BoardReset,     // the watchdog (or another reset source) reset the board
    EmulatorError,  // the core reported something it cannot model
    GuardViolation, // a store outside the memory the program owns (with the guard on)
    ProgramExited,  // the program asked its host to end the run (semihosting), with a code
    DebugStop,      // a breakpoint, a step or a watched write halted the run for a debugger
    Killed,         // a debugger ended the run
};

struct RunResult {
    Outcome outcome;
    std::string message;  // one line: what happened, PC, mode, virtual time
    uint32_t return_value = 0;  // main's (r0), or the code a program exited with
    int exit_code() const;
};

// ev40's status for a program that exited with a code other than 0 (the code is in the message).
constexpr int kProgramFailedStatus = 11;

class Board;

// Supervisor calls a program makes to the computer it runs under (semihosting) rather than to
// a handler of its own: a call the host claims does not enter the exception; the program goes
// on after its SVC, or the run ends.
class HostCalls {
public:
    virtual ~HostCalls() = default;
    // `number` is the SVC's comment field: 24 bits in ARM state, 8 in Thumb.
    virtual bool claims(uint32_t number, bool thumb) const = 0;
    struct Exit {
        int code;
        std::string how;  // "SYS_EXIT_EXTENDED, application exit"
    };
    // With the PC past the SVC; an exit ends the run (Outcome::ProgramExited).
    virtual std::optional<Exit> call(Board& board) = 0;
};

class CallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Board {
public:
    explicit Board(const std::string& elf_path, BoardOptions options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Runs main from where the ROM calls it, to its return or a stop.
    RunResult run(RunLimits limits = {});
    // Runs up to a virtual time (for front ends that pace or look at the panel), or to the
    // first instruction boundary at or after `cycle`; the result is nullopt-like
    // (Outcome::Timeout) while the program is still running.
    RunResult run_until_picoseconds(uint64_t ps, uint64_t cycle = UINT64_MAX);
    // To the first instruction boundary at or past `cycle`, whatever the time.
    RunResult run_until_cycle(uint64_t cycle);
    bool finished() const { return finished_; }
    // The reset button: devices and core start again through the ROM's reset, to where the ROM
    // calls main (the next run starts main). The image is read again from its file, so that a
    // program rebuilt meanwhile runs; where the file is gone or holds no image for this board,
    // the one loaded before runs again, and the reason is returned ("" otherwise). The
    // pictures are those the board started with.
    std::string reset();
    const RunResult& final_result() const { return final_; }
    // Where the program starts: main when it is first at 0x0c100000, else the image's entry
    // point (a C library's start-up code); bit 0 set for Thumb.
    uint32_t start_address() const { return start_address_; }
    // Who serves the program's host calls, kept as long as the board (none: every SVC enters
    // the program's handler).
    void set_host_calls(std::unique_ptr<HostCalls> calls) { host_calls_ = std::move(calls); }

    // Save states, between runs: the whole board as bytes, and back. A state that does not
    // fit this board throws StateError naming the part, and leaves the board as it was.
    std::vector<uint8_t> save_state();
    void load_state(const std::vector<uint8_t>& state);
    // The same state into `out`, whose outlet may take the memories (state_io.h).
    void write_state(StateWriter& out);

    // Calls a firmware function by symbol or address, AAPCS (r0-r3, then the stack).
    template <typename... Args>
    uint32_t call(const std::string& function, Args... args)
    {
        return call_budget(kDefaultCallBudget, function, args...);
    }
    template <typename... Args>
    uint32_t call_budget(uint64_t cycles, const std::string& function, Args... args)
    {
        return call_address(symbol(function), {uint32_t(args)...}, cycles, function);
    }
    uint32_t call_address(uint32_t address, const std::vector<uint32_t>& args, uint64_t budget_cycles,
                          const std::string& name = "");
    static constexpr uint64_t kDefaultCallBudget = 1ull << 32;

    // A buffer a test hands the program, which the write guard then lets it write.
    void allow_writes(uint32_t address, uint32_t length);
    const WriteGuard& write_guard() const { return guard_; }

    uint32_t symbol(const std::string& name) const;
    const ElfImage& image() const { return image_; }
    // The BMP files loaded into the picture slots, in slot order (none without pictures).
    const std::vector<std::vector<uint8_t>>& pictures() const { return pictures_; }

    uint8_t read8(uint32_t address) const;
    uint16_t read16(uint32_t address) const;
    uint32_t read32(uint32_t address) const;
    std::vector<uint8_t> read_bytes(uint32_t address, uint32_t length) const;
    void write8(uint32_t address, uint8_t value);
    void write16(uint32_t address, uint16_t value);
    void write32(uint32_t address, uint32_t value);
    void write_bytes(uint32_t address, const std::vector<uint8_t>& bytes);

    // Everything the firmware sent on UART0.
    const std::string& console() const { return console_; }
    // The last line of it that holds anything, quoted, control characters escaped: what a
    // report of a stop shows of the console.
    std::string last_console_line() const;
    void set_console_sink(std::function<void(uint8_t)> sink) { console_sink_ = std::move(sink); }
    // Where what the program sends on UART1 goes (nowhere by default).
    void set_uart1_sink(std::function<void(uint8_t)> sink) { uart1_sink_ = std::move(sink); }
    // Text the program printed another way (a host call), for what reads the console; it
    // goes to no sink.
    void add_to_console(std::string_view text) { console_.append(text); }
    // Where the frames IIS sends the codec go, as they are sent (the sound of the run).
    void set_sound_sink(std::function<void(const SoundFrame&)> sink) { sound_sink_ = std::move(sink); }

    Clock& clock() { return clock_; }
    Scheduler& scheduler() { return scheduler_; }
    Diagnostics& diagnostics() { return diagnostics_; }
    Bus& bus() { return bus_; }
    // Register accesses, interrupts, exceptions, DMA, frames, pen, UART bytes, skipped passes.
    BoardEvents& events() { return bus_.events(); }
    Cpu& cpu() { return cpu_; }
    // The cycle at which the instruction at the PC starts: the clock's, less what the core has
    // charged ahead for a block a stop cut short (a breakpoint, a step, a store to a register),
    // the same however the core got there. Inputs are placed, states taken and reverse
    // execution counts at this cycle.
    uint64_t instruction_cycle() const { return clock_.cycles() - cpu_.charged_ahead(); }
    // Breakpoints, steps and watchpoints.
    DebugController& debugger() { return debugger_; }
    BoardDevices& devices() { return *devices_; }
    const BoardOptions& options() const { return options_; }
    // A front end that may put inputs into the board (a script, a window, a page, a pty): an
    // idle core with no device event pending waits for them to the end of the step it is given,
    // rather than ending the run as idle for ever.
    void expect_outside_inputs() { outside_inputs_expected_ = true; }
    // Counts what reached the board from outside (pen, serial bytes, a debugger's writes):
    // a run re-executed from a saved state replays none of it.
    void note_outside_input() { ++outside_inputs_; }
    uint64_t outside_inputs() const { return outside_inputs_; }
    // What a state file names the board by (state_file.h): the SHA-256 of the image and of the
    // pictures, worked out once each time they are loaded, as reading and hashing them costs
    // as much as the rest of a state.
    std::vector<std::array<uint8_t, 32>>& state_identity() { return state_identity_; }
    // What the state file keeps of this board from one save to the next, so that the next
    // redoes only what changed (state_file.h).
    std::any& state_file_cache() { return state_file_cache_; }

    // "pc 0x0c100010 (lcd_putpixel+0x10), mode SVC, 12.345 ms"
    std::string where() const;

private:
    void load(const std::string& elf_path);
    void load_rom();
    void boot_to_main_call();
    RunResult execute(uint64_t end_ps, uint64_t end_cycle);
    bool deliver_interrupts();
    bool handle_fault();
    void take_exception(ExceptionKind kind, uint32_t at, uint32_t link, uint32_t vector);
    std::string reset_origin() const;
    std::string unhandled_report() const;
    std::string describe_pc(uint32_t pc) const;
    RunResult stop_with(Outcome outcome, const std::string& what);
    // A software interrupt the host claimed, served: nullopt when the program goes on.
    std::optional<RunResult> host_call();
    uint32_t svc_number(uint32_t at, bool thumb) const;
    // The parts of a state in their order, each saved to a StateWriter or loaded from a StateReader.
    template <typename Io>
    void state_parts(Io& io);
    // What the run has produced so far.
    void run_state(StateWriter& out) const;
    void run_state(StateReader& in);
    void apply_state(const std::vector<uint8_t>& state);
    void forget_code();

    BoardOptions options_;
    Clock clock_;
    Scheduler scheduler_;
    Diagnostics diagnostics_;
    Bus bus_;
    Cpu cpu_;
    DebugController debugger_;
    std::unique_ptr<BoardDevices> devices_;
    ElfImage image_;
    WriteGuard guard_;
    std::vector<std::vector<uint8_t>> pictures_;  // the BMPs loaded, in slot order
    std::string console_;
    std::function<void(uint8_t)> console_sink_;
    std::function<void(const SoundFrame&)> sound_sink_;
    std::function<void(uint8_t)> uart1_sink_;
    bool reset_requested_ = false;
    std::string reset_reason_;
    // The last exception the core took, and the instruction it was taken at: what the ROM
    // was routing when it branched to the reset.
    struct TakenException {
        ExceptionKind kind;
        uint32_t at;
    };
    std::optional<TakenException> last_exception_;
    bool in_main_ = false;
    uint32_t start_address_ = 0;
    std::unique_ptr<HostCalls> host_calls_;
    bool finished_ = false;
    uint64_t outside_inputs_ = 0;
    bool outside_inputs_expected_ = false;
    std::vector<std::array<uint8_t, 32>> state_identity_;
    std::any state_file_cache_;
    RunResult final_{Outcome::Timeout, "", 0};
};

// The sample pictures: those installed (or staged in the build tree) with ev40, else those of
// the source tree (assets/) the build was configured from.
std::string default_pictures_dir();

}  // namespace ev40
