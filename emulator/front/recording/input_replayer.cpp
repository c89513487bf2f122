/*
 * Feeds logged inputs back by taking over the session's stepper. run_until_picoseconds() stops the
 * board once the next event is due and returns a plain timeout; poll() then feeds the due events,
 * and the next step goes on from there. Events from the debugger also need an exact instruction,
 * so a breakpoint is armed shortly before their cycle and removed when they are fed. next_ is the
 * position in the log that these parts share, and ended_ stops the feeding for good.
 */
#include "front/recording/input_replayer.h"

#include <algorithm>
#include <cstdio>

#include "core/diagnostics.h"
#include "devices/uart.h"
#include "front/cli/exit_status.h"
#include "front/run/board_io.h"
#include "front/run/session.h"

namespace ev40 {

namespace {
// How long before a debugger's event its breakpoint goes in: more than the longest block of
// instructions costs, so that the block holding the instruction starts with it in. While it
// is in, no loop is skipped.
constexpr uint64_t kArmCycles = 1u << 16;
}  // namespace

InputReplayer::InputReplayer(std::vector<InputEvent> events, std::string file, Session& session)
    : events_(std::move(events)), file_(std::move(file)), session_(session), board_(session.board()), target_(board_)
{
    // From here the session's steps go through this object, so the destructor has to give the
    // stepper back.
    session_.set_stepper([this](uint64_t ps) { return run_until_picoseconds(ps); });
}

InputReplayer::~InputReplayer()
{
    disarm();
    session_.set_stepper({});
}

std::string InputReplayer::current() const
{
    if (next_ >= events_.size()) return file_ + ": done";
    return file_ + ":" + std::to_string(events_[next_].line) + " " + input_event_name(events_[next_].kind);
}

// Needs next_ to be within the list; callers test that first.
bool InputReplayer::due() const { return board_.instruction_cycle() >= events_[next_].cycle; }

// Runs the board to `ps` or to the next event, whichever comes first. Each pass of the loop works
// out a new stop, since a debugger's event can take one run up to the arming distance and another
// with the breakpoint in.
RunResult InputReplayer::run_until_picoseconds(uint64_t ps)
{
    for (;;) {
        if (ended_ || next_ >= events_.size()) return board_.run_until_picoseconds(ps);
        // A due event ends the step even when `ps` lies further on, so that poll() can feed it
        // before the board runs past it.
        if (due() || board_.clock().picoseconds() >= ps) return RunResult{Outcome::Timeout, "", 0};
        const InputEvent& e = events_[next_];
        uint64_t stop = e.cycle;
        if (e.from_debugger()) {
            // For an event at cycle 100000 with the board at 10000, the first stop is 100000 -
            // 65536 = 34464. From there the sum is 100000, no longer less than the event's cycle,
            // so the breakpoint goes in.
            if (board_.instruction_cycle() + kArmCycles < e.cycle) stop = e.cycle - kArmCycles;
            else arm(e.pc);
        }
        // After a breakpoint's stop the clock runs ahead of the instruction: one block at least.
        stop = std::max(stop, board_.clock().cycles() + 1);
        const RunResult r = board_.run_until_picoseconds(ps, stop);
        if (r.outcome == Outcome::DebugStop) {
            // In a loop the same pc can be passed many times before the event's cycle. When the
            // event is due, the board stays halted and the test at the top of the loop returns.
            if (!due()) target_.resume(false);  // an earlier pass of the instruction
            continue;
        }
        // A timeout may only mean that the arming point was reached, so the loop looks again;
        // other outcomes go to the caller.
        if (r.outcome != Outcome::Timeout) return r;
    }
}

// Events that share a cycle are fed in one call, in log order. next_ moves on before feed() does
// its work, and the End event stops the loop.
void InputReplayer::poll(Session& session)
{
    while (!ended_ && next_ < events_.size() && due()) feed(session, events_[next_++]);
}

void InputReplayer::feed(Session& session, const InputEvent& e)
{
    if (e.from_debugger()) {
        // The breakpoint has done its work once the board is here; left in, it would halt the run
        // at later passes of the same instruction.
        disarm();
        check_place(e);
    }
    using Kind = InputEvent::Kind;
    switch (e.kind) {
    case Kind::Press: session.pen_press(e.x, e.y); break;
    case Kind::Move: session.pen_move(e.x, e.y); break;
    case Kind::Release: session.pen_release(); break;
    case Kind::Serial: {
        // Read before the bytes go in, as receiving them changes it. With room for 10 and an event
        // of 12 bytes, the message reports 2 lost. Only the first loss is kept.
        const size_t room = board_io::uart0_room(board_);
        if (!session.uart0_receive(e.bytes) && lost_.empty())
            lost_ = file_ + ":" + std::to_string(e.line) + ": " + std::to_string(e.bytes.size() - room) + " of the " +
                    std::to_string(e.bytes.size()) + " bytes of this serial event were lost: UART0's line queues at "
                    "most " + std::to_string(Uart::kPendingLimit) + " bytes the program has not read";
        break;
    }
    case Kind::Memory:
        if (!target_.write_memory(e.address, std::vector<uint8_t>(e.bytes.begin(), e.bytes.end())))
            std::fprintf(stderr, "ev40: warning: %s:%d: nothing takes a write at %s; skipped\n", file_.c_str(), e.line,
                         hex32(e.address).c_str());
        break;
    case Kind::Register: target_.write_register(e.address, e.value); break;
    case Kind::Reset: {
        std::string kept;
        target_.reset(&kept);
        if (!kept.empty())
            std::fprintf(stderr, "ev40: warning: %s:%d: the image was not loaded again: %s\n", file_.c_str(), e.line,
                         kept.c_str());
        break;
    }
    case Kind::End: ended_ = true; break;
    }
}

std::string InputReplayer::failure() const
{
    // Lost bytes are reported first, even if the replay went on to the recorded end.
    if (!lost_.empty()) return lost_;
    if (ended_ || !session_.finished() || next_ >= events_.size()) return "";
    // The End event is no input, so it does not count as left over. With 20 events, the last one
    // End, and next_ at 17, two were not fed; at 19 the count is 0.
    const size_t left = events_.size() - next_ - (events_.back().kind == InputEvent::Kind::End ? 1 : 0);
    if (left == 0) return "";  // only the recorded end: this run ended first, as the board decided
    const InputEvent& first = events_[next_];
    return file_ + ":" + std::to_string(first.line) + ": " + std::to_string(left) + " event" + (left == 1 ? "" : "s") +
           " not fed, from this " + input_event_name(first.kind) + " at cycle " + std::to_string(first.cycle) +
           ": the run ended first (" + session_.result().message + ")";
}

int InputReplayer::failure_status() const { return kReplayIncomplete; }

// Both the cycle and the pc must match. A mismatch only warns, and feed() still applies the
// change.
void InputReplayer::check_place(const InputEvent& e)
{
    const uint64_t cycle = board_.instruction_cycle();
    const uint32_t pc = board_.cpu().pc();
    if (cycle == e.cycle && pc == e.pc) return;
    std::fprintf(stderr,
                 "ev40: warning: %s:%d: the run does not pass pc %s at cycle %llu; the debugger's %s is made at pc %s, "
                 "cycle %llu\n",
                 file_.c_str(), e.line, hex32(e.pc).c_str(), static_cast<unsigned long long>(e.cycle),
                 input_event_name(e.kind), hex32(pc).c_str(), static_cast<unsigned long long>(cycle));
}

void InputReplayer::arm(uint32_t pc)
{
    // Called again on each pass of the stepper's loop, so the same pc must cost nothing. An empty
    // armed_ equals no pc, not even 0.
    if (armed_ == pc) return;
    disarm();
    target_.insert_breakpoint(pc);
    armed_ = pc;
}

void InputReplayer::disarm()
{
    // May be called with nothing armed, as the destructor and arm() do.
    if (!armed_) return;
    target_.remove_breakpoint(*armed_);
    armed_.reset();
}

}  // namespace ev40
