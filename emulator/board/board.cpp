/*
 * Joins processor, bus, devices, scheduler and debugger into one board and drives them in virtual
 * time. Construction loads the program and pictures, patches the ROM and runs its reset code up to
 * the call of main; reset() repeats that on the same object. Every run, including a single
 * function call made by the host, goes through execute(), which alternates device events,
 * interrupts and slices of CPU work until something ends it. Device callbacks do not act on the
 * run themselves: they set state and ask the CPU to stop, and the loop then looks at that state.
 */
#include "board/board.h"

#include <cstdio>
#include <cstring>

#include "board/install_layout.h"
#include "board/loader.h"
#include "board/memory_map.h"
#include "devices/interrupts.h"
#include "devices/push_buttons.h"
#include "devices/uart.h"
#include "rom/rom_layout.h"

namespace ev40 {

extern const unsigned char kRomImage[];
extern const size_t kRomImage_size;

#ifndef EV40_SOURCE_DIR
// Without a definition from the build, the pictures are looked for relative to the working
// directory.
#define EV40_SOURCE_DIR "."
#endif

// An installed SDK's assets win over those of the source tree.
std::string default_pictures_dir()
{
    if (const auto installed = sdk_directory("share/ev40/assets")) return *installed;
    return std::string(EV40_SOURCE_DIR) + "/assets";
}

namespace {
const char* exception_name(ExceptionKind kind)
{
    switch (kind) {
    case ExceptionKind::Reset: return "reset";
    case ExceptionKind::Undefined: return "undefined instruction";
    case ExceptionKind::SoftwareInterrupt: return "software interrupt";
    case ExceptionKind::PrefetchAbort: return "prefetch abort";
    case ExceptionKind::DataAbort: return "data abort";
    case ExceptionKind::Irq: return "IRQ";
    case ExceptionKind::Fiq: return "FIQ";
    }
    return "exception";
}

// The kinds as the board's events name them.
const char* exception_event_name(ExceptionKind kind)
{
    switch (kind) {
    case ExceptionKind::Reset: return "RESET";
    case ExceptionKind::Undefined: return "UNDEF";
    case ExceptionKind::SoftwareInterrupt: return "SWI";
    case ExceptionKind::PrefetchAbort: return "PABORT";
    case ExceptionKind::DataAbort: return "DABORT";
    case ExceptionKind::Irq: return "IRQ";
    case ExceptionKind::Fiq: return "FIQ";
    }
    return "EXC";
}

// These are the ARM exception vectors, one word each. 0x14 is missing because the architecture
// reserves it.
constexpr uint32_t kResetVector = 0x00;
constexpr uint32_t kVectorUndefined = 0x04;
constexpr uint32_t kVectorSwi = 0x08;
constexpr uint32_t kVectorPrefetchAbort = 0x0c;
constexpr uint32_t kVectorDataAbort = 0x10;
constexpr uint32_t kVectorIrq = 0x18;
constexpr uint32_t kVectorFiq = 0x1c;
// Stop a slice at least this often, so a front end's pacing and input stay responsive.
constexpr uint64_t kMaxSliceCycles = 1u << 20;
}  // namespace

// Timeout and DebugStop share 3, as neither means that the program failed. A nonzero code of the
// program itself is folded into kProgramFailedStatus: passed through, an exit code of 4 would read
// as a bus error.
int RunResult::exit_code() const
{
    switch (outcome) {
    case Outcome::MainReturned:
    case Outcome::CallReturned: return 0;
    case Outcome::Timeout: return 3;
    case Outcome::BusError: return 4;
    case Outcome::Unhandled: return 5;
    case Outcome::IdleForever: return 6;
    case Outcome::BoardReset: return 7;
    case Outcome::DebugStop: return 3;
    case Outcome::EmulatorError: return 8;
    case Outcome::GuardViolation: return 10;
    case Outcome::Killed: return 9;
    case Outcome::ProgramExited: return int32_t(return_value) == 0 ? 0 : kProgramFailedStatus;
    }
    return 8;
}

// The callbacks set up here capture this, so they are valid only while the board stays at the same
// address. Devices must be mapped and configured before the boot at the end, which already runs
// ROM code against them.
Board::Board(const std::string& elf_path, BoardOptions options)
    : options_(std::move(options)), scheduler_(clock_), diagnostics_(clock_), bus_(clock_, diagnostics_, s3cev40_memory_map()),
      cpu_(bus_, clock_), debugger_(cpu_, bus_, clock_)
{
    diagnostics_.set_pc_source([this] { return cpu_.current_pc(); });
    diagnostics_.set_function_source([this](uint32_t pc) { return image_.describe_address(pc); });
    bus_.set_pc_source([this] { return cpu_.current_pc(); });
    BoardHooks hooks;
    // A stop makes cpu_.run() return, so that execute() looks at the interrupt lines and the idle
    // state again before more instructions run.
    hooks.interrupt_lines_changed = [this] { cpu_.request_stop(); };
    hooks.idle_changed = [this] { cpu_.request_stop(); };
    // Only notes the request. execute() ends the run with BoardReset on its next pass, and the
    // actual work is left to a call of reset().
    hooks.board_reset = [this](const std::string& reason) {
        reset_requested_ = true;
        reset_reason_ = reason;
        cpu_.request_stop();
    };
    hooks.uart0_transmit = [this](uint8_t byte) {
        // The console text is kept even without a sink, because last_console_line() reads it for
        // time-out messages.
        console_.push_back(char(byte));
        if (console_sink_) console_sink_(byte);
    };
    hooks.sound = [this](const SoundFrame& frame) {
        if (sound_sink_) sound_sink_(frame);
    };
    hooks.uart1_transmit = [this](uint8_t byte) {
        if (uart1_sink_) uart1_sink_(byte);
    };
    devices_ = std::make_unique<BoardDevices>(DeviceContext{clock_, scheduler_, diagnostics_, bus_}, hooks);
    devices_->map(bus_);
    devices_->rtc().set_time(options_.rtc_start);
    devices_->buttons().set_bounce(options_.button_bounce_ps);
    cpu_.set_fast_forward(options_.fast_forward);
    cpu_.set_memory_quiet([this] { return devices_->memory_quiet(); });
    load(elf_path);
    // The guard is derived from the image, so it has to follow load(). It is in force from the
    // ROM's reset code onwards.
    if (options_.guard) {
        guard_ = WriteGuard::for_image(image_);
        cpu_.set_write_guard([this](uint32_t address, unsigned size) { return guard_.allowed(address, size); });
    }
    boot_to_main_call();
}

Board::~Board() = default;

void Board::load(const std::string& elf_path)
{
    image_ = ElfImage::load(elf_path);
    state_identity_.clear();
    // load_rom() below writes this address into the ROM, so the image has to be loaded first.
    start_address_ = load_image(bus_, image_);
    if (options_.load_pictures) {
        const std::string dir = options_.pictures_dir.empty() ? default_pictures_dir() : options_.pictures_dir;
        // Pictures handed in by the caller fill the first slots, and files fill the rest: with two
        // given, reading starts at slot index 2. The full list is kept so that reset() can put the
        // same pictures back.
        pictures_ = options_.pictures;
        for (size_t i = pictures_.size(); i < picture_slots().size(); ++i)
            pictures_.push_back(read_picture(dir + "/" + picture_slots()[i].name + ".bmp", picture_slots()[i]));
        load_pictures(bus_, dir, pictures_);
    }
    load_rom();
}

void Board::load_rom()
{
    std::memcpy(bus_.rom(), kRomImage, kRomImage_size);
    // The start mode and the entry address are two consecutive words that the ROM image has room
    // for. They are patched in after the copy, which would overwrite them.
    const uint32_t boot[2] = {uint32_t(options_.start_mode), start_address_};
    std::memcpy(bus_.rom() + ROM_BOOT_MODE, boot, sizeof boot);
    cpu_.invalidate_code(0, MemoryRegion::kRomSize);
}

// Brings the CPU from its reset state to the point just before main, where the host may call
// functions or start the program. Callers must have loaded the ROM and cleared in_main_, or
// arriving at main's call would count as a reset.
void Board::boot_to_main_call()
{
    // Reaching an address in this range stops the CPU with a trap; execute() tells from the PC
    // which of the ROM's marked places it was.
    cpu_.set_trap_range(ROM_MAIN_CALL, ROM_UNHANDLED + 4);
    cpu_.set_reset_code(ROM_RESET_CODE);
    last_exception_.reset();
    // An ARM core leaves reset in supervisor mode, in ARM state and with both interrupts masked.
    cpu_.set_cpsr(uint32_t(Mode::Supervisor) | Psr::kIrqDisable | Psr::kFiqDisable);
    cpu_.set_pc(0);
    // The ROM's reset takes a few thousand cycles; a bound keeps a broken ROM from hanging.
    const RunResult r = execute(UINT64_MAX, clock_.cycles() + 1'000'000);
    // Success is judged by the PC, since the outcome for arriving here is CallReturned, the same
    // as for a finished call.
    if (cpu_.pc() != ROM_MAIN_CALL)
        throw std::runtime_error("board ROM did not reach the program's entry: " + r.message);
}

std::string Board::describe_pc(uint32_t pc) const
{
    const std::string fn = image_.describe_address(pc);
    return "pc " + hex32(pc) + (fn.empty() ? "" : " (" + fn + ")");
}

std::string Board::where() const
{
    char time[32];
    std::snprintf(time, sizeof time, "%.3f ms", clock_.milliseconds());
    return describe_pc(cpu_.pc()) + ", mode " + mode_name(cpu_.cpsr()) + ", " + time;
}

// Here at is the instruction or place the exception belongs to, used for reports, while link is
// what the handler finds in lr. They differ by kind: a data abort has link = at + 8, an IRQ at +
// 4. The last exception is remembered so that a later unhandled or reset report can name its
// cause.
void Board::take_exception(ExceptionKind kind, uint32_t at, uint32_t link, uint32_t vector)
{
    last_exception_ = TakenException{kind, at};
    bus_.events().exception(exception_event_name(kind), at);
    cpu_.take_exception(kind, link, vector);
}

// Tells a plain jump to the reset code from an exception that ended up there. Without a recorded
// exception, a branch from inside the ROM is also described as a jump.
std::string Board::reset_origin() const
{
    const std::string target = cpu_.pc() == 0 ? "the reset vector" : "the ROM's reset code";
    const uint32_t branch = cpu_.reset_branch();
    // A branch from inside the ROM is its routing of an exception through a handler slot.
    if (branch < MemoryRegion::kRomSize && last_exception_)
        return std::string("the ") + exception_name(last_exception_->kind) + " at " +
               describe_pc(last_exception_->at) + " was routed through its handler-table slot to " + target;
    return "jump to " + target + " from " + describe_pc(branch);
}

// What reached the ROM's default handler: the exception (an interrupt with its source) and
// the handler-table slot it went through, still holding that default.
std::string Board::unhandled_report() const
{
    std::string what = "an exception or interrupt";
    uint32_t slot = 0;
    if (last_exception_) {
        const ExceptionKind kind = last_exception_->kind;
        what = std::string("the ") + exception_name(kind) + " at " + describe_pc(last_exception_->at);
        // A slot number is the vector address divided by 4: data abort 0x10 / 4 = 4, FIQ 0x1c / 4
        // = 7. So 5, the reserved vector, does not occur, and 0 stands for no known slot.
        slot = kind == ExceptionKind::Undefined           ? 1
               : kind == ExceptionKind::SoftwareInterrupt ? 2
               : kind == ExceptionKind::PrefetchAbort     ? 3
               : kind == ExceptionKind::DataAbort         ? 4
               : kind == ExceptionKind::Fiq               ? 7
                                                          : 6;
        const int source = devices_->interrupts().irq_source();
        if (kind == ExceptionKind::Irq && source >= 0) {
            what = std::string("the IRQ of ") + InterruptController::source_name(source) + " taken at " +
                   describe_pc(last_exception_->at);
            // An IRQ vector other than 0x18 means that the interrupt controller sends each source
            // to its own place, so the slot is the source's and not the common slot 6.
            if (devices_->irq_vector() != kVectorIrq) slot = ISR_FIRST_SOURCE_SLOT + uint32_t(source);
        }
    }
    // Register 14 is banked, so this is the lr of the mode named beside it.
    const uint32_t lr = cpu_.reg(14);
    const std::string lr_function = image_.describe_address(lr);
    std::string report = what + ": no handler installed (" + std::string(mode_name(cpu_.cpsr())) + " mode, lr " +
                         hex32(lr) + (lr_function.empty() ? "" : " (" + lr_function + ")") + ")";
    if (slot) report += "; its handler-table slot " + hex32(ISR_SLOT_ADDRESS(slot)) + " holds the ROM's default";
    return report;
}

// r0 is captured as it is at the stop: for main or a called function that has returned, it is the
// return value under the ARM calling convention.
RunResult Board::stop_with(Outcome outcome, const std::string& what)
{
    return RunResult{outcome, what + " at " + where(), cpu_.reg(0)};
}

// The number sits in the instruction itself: the low 8 bits in Thumb, so 0xdf12 gives 0x12, and
// the low 24 bits in ARM, so 0xef000012 gives 0x12 as well.
uint32_t Board::svc_number(uint32_t at, bool thumb) const
{
    uint32_t instruction = 0;
    bus_.peek(at, &instruction, thumb ? 2 : 4);
    return thumb ? instruction & 0xff : instruction & 0xffffff;
}

// No value means that the program goes on after the call.
std::optional<RunResult> Board::host_call()
{
    const std::optional<HostCalls::Exit> exit = host_calls_->call(*this);
    if (!exit) return std::nullopt;
    RunResult r = stop_with(Outcome::ProgramExited,
                            "the program exited with code " + std::to_string(exit->code) + " (" + exit->how + ")");
    // stop_with() put r0 here, but exit_code() needs the program's exit code.
    r.return_value = uint32_t(exit->code);
    return r;
}

// Takes at most one exception. With both lines up and unmasked the FIQ goes first, and the IRQ is
// looked at again on a later pass.
bool Board::deliver_interrupts()
{
    const uint32_t psr = cpu_.cpsr();
    const bool fiq = devices_->fiq_line();
    const bool irq = devices_->irq_line();
    // Asked for only while a raised line is masked: then the moment at which the program unmasks
    // it matters, because the interrupt is due from there on.
    cpu_.watch_interrupt_enable((fiq && (psr & Psr::kFiqDisable)) || (irq && (psr & Psr::kIrqDisable)));
    // Between blocks the PC is the next instruction to run: the link is that + 4.
    if (fiq && !(psr & Psr::kFiqDisable)) {
        take_exception(ExceptionKind::Fiq, cpu_.pc(), cpu_.pc() + 4, kVectorFiq);
        return true;
    }
    if (irq && !(psr & Psr::kIrqDisable)) {
        // The source is looked up just for listeners, so a run without any is spared the work.
        if (bus_.events().listening(BoardEventKind::IrqTaken)) {
            const int source = devices_->interrupts().irq_source();
            if (source >= 0) bus_.events().interrupt(BoardEventKind::IrqTaken, InterruptController::source_name(source));
        }
        take_exception(ExceptionKind::Irq, cpu_.pc(), cpu_.pc() + 4, devices_->irq_vector());
        return true;
    }
    return false;
}

// Returns false when the policy is to end the run at a bus error; execute() then makes the result.
// With the Abort policy the program gets the exception, as on a real core, and can handle it.
bool Board::handle_fault()
{
    const BusFault& f = cpu_.last_fault();
    // A fault that ends the run is reported once, by the run's result.
    if (options_.bus_errors != BusErrorPolicy::Abort) return false;
    cpu_.set_pc(f.pc);  // the report names the faulting instruction, not its block
    // The bus reported the register nobody answers, once for its address.
    if (f.kind != BusFault::Kind::RegisterRead && f.kind != BusFault::Kind::RegisterWrite) diagnostics_.error(f.describe());
    // These offsets are the ones ARM handlers rely on: they return with lr - 4 after a prefetch
    // abort and lr - 8 after a data abort, which repeats the faulting instruction.
    if (f.fetch())
        take_exception(ExceptionKind::PrefetchAbort, f.pc, f.pc + 4, kVectorPrefetchAbort);
    else
        take_exception(ExceptionKind::DataAbort, f.pc, f.pc + 8, kVectorDataAbort);
    return true;
}

// The order of the steps matters. Pending stops come first, then the limits, due device events,
// interrupts and idling, and only then CPU work. Each branch that changes the clock or the devices
// goes back to the top, so that later steps do not act on stale state. UINT64_MAX in either
// argument means no limit of that kind.
RunResult Board::execute(uint64_t end_ps, uint64_t end_cycle)
{
    for (;;) {
        // A reset can be requested by a device event as well as by an instruction; testing at the
        // top catches both before anything more runs.
        if (reset_requested_) return stop_with(Outcome::BoardReset, "board reset: " + reset_reason_);
        if (debugger_.take_master_watch_hit()) return stop_with(Outcome::DebugStop, "halted for the debugger");
        // The virtual-time limit, in cycles at the current MCLK (the PLL may change it).
        uint64_t limit = end_cycle;
        if (end_ps != UINT64_MAX) {
            const uint64_t now_ps = clock_.picoseconds();
            // The ordinary end of a step, which front ends take thousands of times a second:
            // no description of where (run() gives one to a real time-out).
            if (now_ps >= end_ps) return RunResult{Outcome::Timeout, "time limit reached", cpu_.reg(0)};
            limit = std::min(limit, clock_.cycles() + clock_.cycles_for_picoseconds(end_ps - now_ps));
        }
        if (clock_.cycles() >= limit) return stop_with(Outcome::Timeout, "cycle budget exhausted");
        if (clock_.cycles() >= scheduler_.next_deadline()) {
            // Events may raise interrupts, request a reset or wake the core, so all the checks
            // above are made again.
            scheduler_.run_due();
            continue;
        }
        deliver_interrupts();
        if (devices_->core_idle()) {
            // Waiting is pointless if no interrupt source can end the idle state, even when device
            // events are still pending.
            if (!devices_->wake_possible())
                return stop_with(Outcome::IdleForever,
                                 "the core is idle with every interrupt source masked: nothing can wake it");
            const uint64_t next = scheduler_.next_deadline();
            // With no event pending, only input from outside can wake the core. If some is
            // expected and there is a limit, time passes up to it and the caller gets to deliver
            // input; without a limit the clock would leap to the end of its range.
            if (next == Scheduler::kNever && (!outside_inputs_expected_ || limit == UINT64_MAX))
                return stop_with(Outcome::IdleForever, "the core is idle and no device event is pending");
            // An idle core runs no instructions, so the clock jumps. At cycle 1,000 with an event
            // at 50,000 and a limit of 30,000 it advances by 29,000, and the next pass reports the
            // time-out.
            clock_.advance(std::min(next, limit) - clock_.cycles());
            continue;
        }
        const uint64_t slice_end = std::min(limit, clock_.cycles() + kMaxSliceCycles);
        scheduler_.set_slice_end(slice_end);
        switch (cpu_.run(scheduler_)) {
        // Nothing to handle here: the reason for the stop is found by the checks at the top of the
        // loop.
        case Cpu::Stop::Deadline:
        case Cpu::Stop::Requested:
            break;
        // The trap range holds several marked places. The three with a meaning of their own are
        // tested first, and what remains is the ROM's default handler.
        case Cpu::Stop::Trap: {
            const uint32_t pc = cpu_.pc();
            if (pc == ROM_MAIN_RETURN)
                return stop_with(Outcome::MainReturned, "main returned " + std::to_string(int32_t(cpu_.reg(0))));
            if (pc == ROM_CALL_RETURN) return stop_with(Outcome::CallReturned, "call returned");
            // In main's run the ROM gets there only through its reset code.
            if (pc == ROM_MAIN_CALL)
                return in_main_ ? stop_with(Outcome::BoardReset, "board reset: the ROM's reset code ran to main's call")
                                : stop_with(Outcome::CallReturned, "ready to call main");
            return stop_with(Outcome::Unhandled, unhandled_report());
        }
        case Cpu::Stop::SoftwareInterrupt: {
            const bool thumb = cpu_.cpsr() & Psr::kThumb;
            // The CPU stops with the PC already past the call: an ARM call at 0x8000 leaves it at
            // 0x8004. That PC is also the return address, so it serves as the link below.
            const uint32_t at = cpu_.pc() - (thumb ? 2 : 4);
            // A call the host claims is no exception to the program: its handler never runs.
            if (host_calls_ && host_calls_->claims(svc_number(at, thumb), thumb)) {
                if (std::optional<RunResult> exited = host_call()) return *exited;
                break;
            }
            take_exception(ExceptionKind::SoftwareInterrupt, at, cpu_.pc(), kVectorSwi);
            break;
        }
        case Cpu::Stop::Undefined: {
            // Here the PC is still on the offending instruction, so the link is computed from its
            // size, 2 bytes in Thumb and 4 in ARM.
            const uint32_t size = cpu_.cpsr() & Psr::kThumb ? 2 : 4;
            take_exception(ExceptionKind::Undefined, cpu_.pc(), cpu_.pc() + size, kVectorUndefined);
            break;
        }
        case Cpu::Stop::Reset:
            return stop_with(Outcome::BoardReset, "board reset: " + reset_origin());
        case Cpu::Stop::BusFault:
            if (!handle_fault()) {
                // The PC is moved back to the faulting instruction before stop_with() describes
                // where the run ended.
                cpu_.set_pc(cpu_.last_fault().pc);
                return stop_with(Outcome::BusError, "bus error: " + cpu_.last_fault().describe());
            }
            break;
        case Cpu::Stop::Error:
            return stop_with(Outcome::EmulatorError, "emulator error: " + cpu_.last_error());
        // Ends the run whatever the bus error policy is; the program does not see this as an
        // abort.
        case Cpu::Stop::GuardViolation:
            cpu_.set_pc(cpu_.last_fault().pc);
            return stop_with(Outcome::GuardViolation, "write guard: " + cpu_.last_fault().describe());
        case Cpu::Stop::Debug:
            return stop_with(Outcome::DebugStop, "halted for the debugger");
        }
    }
}

// A limit of zero or less means none. Otherwise it counts from the present time: 2.5 seconds adds
// 2.5e12 picoseconds to the clock. Only here does a time-out get the full account of where the
// program was.
RunResult Board::run(RunLimits limits)
{
    const uint64_t end_ps = limits.max_seconds > 0
                                ? clock_.picoseconds() + uint64_t(limits.max_seconds * double(Clock::kPicosPerSecond))
                                : UINT64_MAX;
    RunResult r = run_until_picoseconds(end_ps);
    if (!finished_ && r.outcome == Outcome::Timeout)
        r.message = "time-out after " + std::to_string(limits.max_seconds) + " virtual seconds: " + r.message +
                    " at " + where() + "; last console line " + last_console_line();
    return r;
}

// Line ends at the end of the text are skipped first. For "boot\nready\r\n" end is 9 and the
// newline before it is at 4, so the five characters from 5 on give "ready".
std::string Board::last_console_line() const
{
    const size_t end = console_.find_last_not_of("\r\n");
    if (end == std::string::npos) return "(none)";
    const size_t newline = console_.find_last_of('\n', end);
    const size_t begin = newline == std::string::npos ? 0 : newline + 1;
    return quoted(console_.substr(begin, end + 1 - begin));
}

RunResult Board::run_until_cycle(uint64_t cycle) { return run_until_picoseconds(UINT64_MAX, cycle); }

RunResult Board::run_until_picoseconds(uint64_t ps, uint64_t cycle)
{
    // A finished program stays finished: further calls return the same result until reset().
    if (finished_) return final_;
    // Functions called by the host before main may have changed r1, which the ROM is about to jump
    // through.
    if (!in_main_ && cpu_.pc() == ROM_MAIN_CALL) cpu_.set_reg(1, start_address_);  // the ROM's bx r1
    // The program's run resumed at the reset (a debugger's, an input log's or a state's PC):
    // the board resets, as when the program jumps there itself.
    const bool at_reset = in_main_ && (cpu_.pc() == kResetVector || cpu_.pc() == ROM_RESET_CODE);
    in_main_ = true;
    const char* reset_place = cpu_.pc() == kResetVector ? "the reset vector" : "the ROM's reset code";
    RunResult r = at_reset ? stop_with(Outcome::BoardReset, std::string("board reset: the program resumed at ") + reset_place)
                           : execute(ps, cycle);
    // A time-out and a debugger stop can be resumed by another call; any other outcome is final.
    if (r.outcome != Outcome::Timeout && r.outcome != Outcome::DebugStop) {
        finished_ = true;
        final_ = r;
        devices_->uart0().drain_transmitter();  // the console gets what was still on its way
    }
    return r;
}

// Starts the program afresh on the same board. The result is empty if the ELF file was read again,
// so a rebuilt program is picked up; otherwise it says why the previous image was kept.
std::string Board::reset()
{
    // Taken before the devices are reset, for the event that tells listeners where the old run was
    // left.
    const uint64_t left = clock_.cycles();
    devices_->reset();  // the clock device puts MCLK back on the crystal
    // These flags must be down before the boot: a pending request would end execute() at once, and
    // in_main_ would turn the arrival at main's call into another reset.
    reset_requested_ = false;
    in_main_ = false;
    finished_ = false;
    std::string kept;
    try {
        ElfImage fresh = ElfImage::load(image_.path());
        load_image(bus_, fresh);  // checks before it copies anything
        // Replaced only once loading has succeeded, so a failure leaves image_ whole for the
        // handler below to load again.
        image_ = std::move(fresh);
        state_identity_.clear();
    } catch (const LoadError& e) {
        kept = std::string(e.what()) + "; the image loaded before runs again";
        load_image(bus_, image_);
    }
    if (options_.load_pictures) load_pictures(bus_, "", pictures_);
    load_rom();
    // The old program's code may still be cached by the CPU for these addresses; load_rom() has
    // done the same for the ROM.
    cpu_.invalidate_code(MemoryRegion::kRamBase, MemoryRegion::kRamSize);
    bus_.events().state_replaced(left);
    boot_to_main_call();
    return kept;
}

// Widens what the write guard lets through, for instance for a result buffer passed to a function
// under call_address().
void Board::allow_writes(uint32_t address, uint32_t length)
{
    guard_.allow(address, length, "a buffer of the caller");
}

uint32_t Board::symbol(const std::string& name) const
{
    const auto s = image_.symbol(name);
    if (!s) throw std::runtime_error(image_.path() + ": no symbol " + name);
    return s->value;
}

// Runs one function of the program under the ARM calling convention: four arguments in r0 to r3,
// the rest on the stack, the result in r0. It goes straight to execute(), so the state of main's
// run is left alone. Just sp and pc are put back afterwards; other registers keep what the
// function left in them.
uint32_t Board::call_address(uint32_t address, const std::vector<uint32_t>& args, uint64_t budget,
                             const std::string& name)
{
    const uint32_t saved_sp = cpu_.reg(13);
    const uint32_t saved_pc = cpu_.pc();
    uint32_t sp = saved_sp;
    if (args.size() > 4) {
        sp -= uint32_t(args.size() - 4) * 4;
        // Rounding down keeps the arguments inside the reserved space. Six arguments with sp at
        // 0x1004 reserve 8 bytes, giving 0xffc, aligned to 0xff8; the fifth then lies at sp and
        // the sixth at sp + 4.
        sp &= ~7u;  // the AAPCS wants an 8-byte aligned stack at a call
        for (size_t i = 4; i < args.size(); ++i) write32(sp + uint32_t(i - 4) * 4, args[i]);
    } else {
        sp &= ~7u;
    }
    for (size_t i = 0; i < args.size() && i < 4; ++i) cpu_.set_reg(unsigned(i), args[i]);
    cpu_.set_reg(13, sp);
    // The function's return lands on this ROM address, which is in the trap range, and so ends
    // execute() with CallReturned.
    cpu_.set_reg(14, ROM_CALL_RETURN);
    // Bit 0 of a function address marks Thumb code and is not part of the instruction's address.
    cpu_.set_pc(address & ~1u);
    const RunResult r = execute(UINT64_MAX, clock_.cycles() + budget);
    // Running out of the cycle budget ends here too. The exception leaves the CPU where it
    // stopped, with sp and pc not put back.
    if (r.outcome != Outcome::CallReturned)
        throw CallError("call of " + (name.empty() ? hex32(address) : name) + " did not return: " + r.message);
    const uint32_t result = cpu_.reg(0);
    cpu_.set_reg(13, saved_sp);
    cpu_.set_pc(saved_pc);
    return result;
}

// The read functions go through the bus's peek and throw where it finds no memory, so a wrong
// address cannot pass for a zero.
uint8_t Board::read8(uint32_t address) const
{
    uint8_t v = 0;
    if (!bus_.peek(address, &v, 1)) throw std::out_of_range("read8 outside memory: " + hex32(address));
    return v;
}

uint16_t Board::read16(uint32_t address) const
{
    uint16_t v = 0;
    if (!bus_.peek(address, &v, 2)) throw std::out_of_range("read16 outside memory: " + hex32(address));
    return v;
}

uint32_t Board::read32(uint32_t address) const
{
    uint32_t v = 0;
    if (!bus_.peek(address, &v, 4)) throw std::out_of_range("read32 outside memory: " + hex32(address));
    return v;
}

std::vector<uint8_t> Board::read_bytes(uint32_t address, uint32_t length) const
{
    std::vector<uint8_t> bytes(length);
    // A length of zero gives an empty result without looking at the address.
    if (length && !bus_.peek(address, bytes.data(), length))
        throw std::out_of_range("read_bytes outside memory: " + hex32(address));
    return bytes;
}

void Board::write8(uint32_t address, uint8_t value) { write_bytes(address, {value}); }

// Bytes go out low first whatever the host's byte order: 0x1234 is stored as 34 12.
void Board::write16(uint32_t address, uint16_t value)
{
    write_bytes(address, {uint8_t(value), uint8_t(value >> 8)});
}

void Board::write32(uint32_t address, uint32_t value)
{
    write_bytes(address, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
}

// All the write functions end up here. An empty write returns before the address is checked, and
// one that the bus refuses throws.
void Board::write_bytes(uint32_t address, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) return;
    if (!bus_.poke(address, bytes.data(), uint32_t(bytes.size())))
        throw std::out_of_range("write_bytes outside memory: " + hex32(address));
    // The bytes may replace instructions that the CPU has already cached, which would otherwise
    // keep running in their old form.
    cpu_.invalidate_code(address, uint32_t(bytes.size()));
}

}  // namespace ev40
