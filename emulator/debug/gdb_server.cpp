/*
 * Runs the board in short slices of virtual time and, between them, accepts a debugger, reads its
 * packets and answers them. run repeats run_until_picoseconds up to the pace or the time limit;
 * that loop either serves a halted debugger or runs one slice and polls the connection. halted_,
 * holding_, killed_ and final_ carry the state between these steps, and the Next value tells the
 * loop whether to go on, finish or stop for an interrupt. A packet that arrives while the board
 * runs is queued and answered at the next halt, so the session handles packets only while the
 * board stands still.
 */
#include "debug/gdb_server.h"

#include "debug/reverse_execution.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace ev40 {

namespace {
// Virtual time between two looks at the connection while the board runs.
constexpr uint64_t kSlicePicoseconds = 1'000'000'000;  // 1 ms
constexpr uint32_t kSigIll = 4, kSigAbrt = 6, kSigKill = 9, kSigSegv = 11, kSigAlrm = 14;
const std::string kOversizedReply = "E01";
}  // namespace

// listener_ is built before this body runs, so the log gives the port actually obtained even when
// the options asked for 0.
GdbServer::GdbServer(Board& board, Timeline& history, GdbServerOptions options,
                     std::function<void(const std::string&)> log, PanelTools panel)
    : board_(board), options_(options), log_(std::move(log)), target_(board, std::move(panel), options.trace),
      history_(history), listener_(options.port)
{
    log_("GDB server listening on 127.0.0.1:" + std::to_string(listener_.port()));
}

GdbServer::~GdbServer() = default;

// Maps the end of a run to what the debugger is told: an exit with the low byte of the return
// value (0x1ff is told as 0xff), or a fault with a signal number, so a bus error shows as a
// segmentation fault.
StopReason GdbServer::final_stop(const RunResult& r) const
{
    switch (r.outcome) {
    case Outcome::MainReturned:
    case Outcome::ProgramExited: return {StopReason::Kind::Exited, r.return_value & 0xff};
    case Outcome::BusError: return {StopReason::Kind::Fault, kSigSegv};
    case Outcome::Unhandled: return {StopReason::Kind::Fault, kSigIll};
    case Outcome::Timeout: return {StopReason::Kind::Fault, kSigAlrm};
    case Outcome::BoardReset: return {StopReason::Kind::Fault, kSigKill};
    default: return {StopReason::Kind::Fault, kSigAbrt};
    }
}

// Keeps the framed packet so that a Nak can have it sent again. A failed send drops the client, so
// client_ and session_ may be null on return and callers must look again before using them.
void GdbServer::send_packet(const std::string& payload)
{
    last_sent_ = rsp::frame(payload);
    if (client_ && !client_->send(last_sent_)) drop_client("the debugger's connection failed");
}

void GdbServer::halt(const StopReason& reason)
{
    halted_ = true;
    if (session_) send_packet(session_->stop_reply(reason));
}

// Returns without effect when no connection is pending. A new client starts with a fresh reader
// and an empty queue, so no half-read packet or unanswered request of the previous debugger
// reaches its session.
void GdbServer::accept_client()
{
    const int fd = listener_.accept_one();
    if (fd < 0) return;
    client_ = std::make_unique<TcpStream>(fd);
    session_ = std::make_unique<GdbSession>(target_);
    reader_ = rsp::PacketReader(GdbSession::kPacketSize);
    queued_.clear();
    log_("debugger attached at " + board_.where());
    // A debugger finds the board halted; its first question ('?') gets this stop.
    halted_ = true;
    if (final_) session_->stop_reply(final_stop(*final_));
    else session_->stop_reply({StopReason::Kind::Trap});
}

void GdbServer::refuse_extra_clients()
{
    for (int fd; (fd = listener_.accept_one()) >= 0;) {
        TcpStream refused(fd);  // closed at once
        log_("second debugger refused: one is already attached");
    }
}

// Calling it twice is harmless: when the reply to a detach fails to send, send_packet has already
// dropped the client and the second call returns at once. halted_ takes the value of holding_, so
// a caller that means to let the program go clears holding_ first.
void GdbServer::drop_client(const std::string& why)
{
    if (!client_) return;
    log_(why + (holding_ ? "; the board stays halted at main for a debugger to continue" : "; the program runs on"));
    client_.reset();
    session_.reset();
    target_.remove_all();
    history_.clear();  // the next debugger's starts when it attaches (the rewind's starts again)
    halted_ = holding_;
}

void GdbServer::wait_for_client()
{
    bool ready = false, unused = false;
    while (!client_ && !interrupted()) {
        wait_readable(listener_.fd(), ready, -1, unused);
        accept_client();
    }
}

// Ahead of the front end's pace: a millisecond of host time, the client heard meanwhile.
void GdbServer::wait_for_pace()
{
    bool client_ready = false, listener_ready = false;
    wait_readable(client_ ? client_->fd() : -1, client_ready, listener_.fd(), listener_ready, 1);
    if (client_ready && !halted_) poll_while_running();
}

// Needs a session, so it is called only while a packet is being handled. Without clearing final_,
// the next continue would be answered with the old program's end instead of running the new one.
void GdbServer::forget_the_end()
{
    final_.reset();
    if (!board_.finished()) return;
    // The reset's way to main ended the new program too.
    final_ = board_.final_result();
    session_->stop_reply(final_stop(*final_));
}

// Feeds the reader even when the connection has closed, so callers handle the packets that came
// with the close before they drop the client.
bool GdbServer::read_client()
{
    std::string bytes;
    const bool open = client_->receive(bytes);
    reader_.feed(bytes);
    return open;
}

GdbServer::Next GdbServer::handle_event(const rsp::PacketReader::Event& event)
{
    using Kind = rsp::PacketReader::Event::Kind;
    // An earlier event of the same read may have dropped the client.
    if (!client_) return Next::Serve;
    const bool acks = !session_->no_ack();
    switch (event.kind) {
    case Kind::Packet:
        if (acks && !client_->send("+")) return Next::Serve;
        if (!halted_) {
            queued_.push_back(event.payload);  // all-stop: answered once the board halts
            return Next::Serve;
        }
        return handle_packet(event.payload);
    case Kind::BadPacket:
        if (acks) client_->send("-");
        return Next::Serve;
    case Kind::Oversized:
        // Longer than the PacketSize offered: sent again it would be refused again, so it is
        // taken and answered with an error instead.
        if (acks && !client_->send("+")) return Next::Serve;
        send_packet(kOversizedReply);
        return Next::Serve;
    case Kind::Nak:
        if (acks && !last_sent_.empty()) client_->send(last_sent_);
        return Next::Serve;
    case Kind::Interrupt:
        // An interrupt while already halted is ignored, since a second stop reply would answer
        // nothing the debugger asked.
        if (!halted_) halt({StopReason::Kind::Interrupt});
        return Next::Serve;
    case Kind::Ack: return Next::Serve;
    }
    return Next::Serve;
}

// Needs a client. The results of handle_event can be ignored here: a packet is queued while the
// board runs, and once an interrupt has halted it the branch below queues packets too, so no
// Resume or Finish is lost.
void GdbServer::poll_while_running()
{
    const bool open = read_client();
    while (auto event = reader_.next()) {
        if (halted_ && event->kind == rsp::PacketReader::Event::Kind::Packet) {
            // What follows a Ctrl-C in the same read waits for the halted loop.
            if (!session_->no_ack()) client_->send("+");
            queued_.push_back(event->payload);
            continue;
        }
        handle_event(*event);
        if (!client_) return;
    }
    if (!open) drop_client("debugger disconnected");
}

// Called only while halted. The result tells the loops above whether to keep serving, run the
// board or end the run.
GdbServer::Next GdbServer::handle_packet(const std::string& payload)
{
    const GdbSession::Response r = session_->handle(payload);
    switch (r.action) {
    case GdbSession::Action::Reply:
        if (r.board_reset) {
            forget_the_end();
            history_.clear();  // a reset or a state loaded: that past is not this run's
        }
        send_packet(r.reply);
        return Next::Serve;
    case GdbSession::Action::ReverseContinue:
    case GdbSession::Action::ReverseStep:
        // A program that is over cannot be gone back through: the request falls through to the
        // answer that continue gets.
        if (!final_) {
            go_back(r.action);
            return Next::Serve;
        }
        [[fallthrough]];
    case GdbSession::Action::Continue:
    case GdbSession::Action::Step:
        if (final_) {
            // Nothing left to run: the program is over, as the debugger now learns.
            const StopReason stop = final_stop(*final_);
            // The fault was reported as a stop when it happened; asked to continue, the debugger
            // now learns that the program is gone. A time-out is first a fault with signal 14,
            // then a termination with 14. An exit is repeated as it was.
            send_packet(session_->stop_reply(stop.kind == StopReason::Kind::Fault
                                                 ? StopReason{StopReason::Kind::Terminated, stop.value}
                                                 : stop));
            return Next::Serve;
        }
        target_.resume(r.action == GdbSession::Action::Step);
        halted_ = false;
        // From here a lost connection lets the program run on instead of holding it at main.
        holding_ = false;
        return Next::Resume;
    case GdbSession::Action::Detach:
        holding_ = false;  // the debugger lets the program go
        send_packet(r.reply);
        drop_client("debugger detached");
        return final_ ? Next::Finish : Next::Resume;
    case GdbSession::Action::Kill:
        if (!r.reply.empty()) send_packet(r.reply);
        // Stays set, so every later run_until_picoseconds returns the killed result as well.
        killed_ = true;
        return Next::Finish;
    }
    return Next::Serve;
}

// Answers the debugger until something other than Serve results. Queued packets go first because
// they came before anything still unread; if one resumes the board, the rest stay queued for the
// next halt.
GdbServer::Next GdbServer::serve_halted()
{
    while (!queued_.empty()) {
        const std::string payload = std::move(queued_.front());
        queued_.pop_front();
        if (const Next n = handle_packet(payload); n != Next::Serve) return n;
    }
    for (;;) {
        // Resume only leads back to the run loop: if the board is still held at main, that loop
        // waits there for another debugger.
        if (!client_) return final_ ? Next::Finish : Next::Resume;
        if (interrupted()) return Next::Interrupted;
        bool client_ready = false, listener_ready = false;
        wait_readable(client_->fd(), client_ready, listener_.fd(), listener_ready);
        if (listener_ready) refuse_extra_clients();
        if (!client_ready) continue;
        const bool open = read_client();
        while (auto event = reader_.next()) {
            if (const Next n = handle_event(*event); n != Next::Serve) return n;
            if (!client_) break;
        }
        if (!open) {
            drop_client("debugger disconnected");
            return final_ ? Next::Finish : Next::Resume;
        }
    }
}

// A watch stop carries the address that was hit. When the debugger names a writer, the log records
// it, because the place where the core stands does not explain the write.
StopReason GdbServer::debug_stop() const
{
    const DebugController& debugger = board_.debugger();
    if (debugger.event() != DebugEvent::Watch) return {StopReason::Kind::Trap};
    if (!debugger.watch_hit_writer().empty())
        log_(debugger.watch_hit_writer() + " wrote to the watched address " + hex32(debugger.watch_hit_address()) +
             "; the core was at " + board_.where());
    return {StopReason::Kind::Watch, debugger.watch_hit_address()};
}

// The stop is told as after a forward run, except where the history ran out before a stop was
// found.
void GdbServer::go_back(GdbSession::Action action)
{
    ReverseExecution reverse(target_, history_);
    const ReverseExecution::Result result =
        action == GdbSession::Action::ReverseContinue ? reverse.continue_back() : reverse.step_back();
    target_.went_back();
    halt(result == ReverseExecution::Result::HistoryStart ? StopReason{StopReason::Kind::HistoryStart} : debug_stop());
}

void GdbServer::run_slice(uint64_t end_ps)
{
    if (client_) history_.checkpoint_if_due(kHistory);
    const RunResult r = target_.run_slice(std::min(end_ps, board_.clock().picoseconds() + kSlicePicoseconds));
    if (r.outcome == Outcome::DebugStop) {
        halt(debug_stop());
    } else if (r.outcome != Outcome::Timeout) {
        final_ = r;
        halt(final_stop(r));
    }
}

// Runs once, at the first run_until_picoseconds. A program that ends before main is recorded in
// final_ and no debugger is waited for. holding_ is set before the wait, so if that is interrupted
// a later call waits again.
void GdbServer::start()
{
    started_ = true;
    if (!options_.wait) return;
    const RunResult r = target_.run_to_main();
    if (r.outcome != Outcome::DebugStop) {
        final_ = r;
        return;
    }
    log_("halted at main, waiting for a debugger to continue");
    holding_ = true;
    wait_for_client();
}

// Unless killed, needs final_ to be set, which holds because the other ways to Next::Finish test
// it first.
RunResult GdbServer::finished()
{
    if (killed_) {
        client_.reset();
        session_.reset();
        return RunResult{Outcome::Killed, "killed by the debugger at " + board_.where(), board_.cpu().reg(0)};
    }
    return *final_;
}

RunResult GdbServer::run_until_picoseconds(uint64_t ps)
{
    const RunResult interrupted_run{Outcome::Timeout, "interrupted", 0};
    if (!started_) start();
    for (;;) {
        if (killed_) return finished();
        if (interrupted()) return interrupted_run;
        if (!client_) {
            if (final_) return *final_;
            if (holding_) wait_for_client();
            else accept_client();
        } else {
            refuse_extra_clients();
        }
        // Served before the clock is compared with ps, so a halted debugger gets its answers even
        // when the board has already reached the time asked for.
        if (halted_ && client_) {
            const Next next = serve_halted();
            if (next == Next::Finish) return finished();
            if (next == Next::Interrupted) return interrupted_run;
            continue;
        }
        if (final_) return *final_;
        if (board_.clock().picoseconds() >= ps) return RunResult{Outcome::Timeout, "", 0};
        run_slice(ps);
        // If the slice halted the board, packets are left for serve_halted on the next pass.
        if (client_ && !halted_) poll_while_running();
    }
}

// The limit counts from the clock at the call, and zero or less means none. run_until_picoseconds
// returns Timeout for an interrupt, a pace bound and the limit alike, so the three are told apart
// here by asking interrupted() and then comparing the clock with end_ps.
RunResult GdbServer::run(RunLimits limits)
{
    const uint64_t end_ps = limits.max_seconds > 0
                                ? board_.clock().picoseconds() + uint64_t(limits.max_seconds * double(Clock::kPicosPerSecond))
                                : UINT64_MAX;
    for (;;) {
        const uint64_t paced = options_.paced_until ? options_.paced_until() : UINT64_MAX;
        const RunResult r = run_until_picoseconds(std::min(end_ps, paced));
        if (r.outcome != Outcome::Timeout || interrupted()) return r;
        if (board_.clock().picoseconds() < end_ps) {
            wait_for_pace();
            continue;
        }
        // The time limit: a debugger still attached sees the program stop for good.
        final_ = RunResult{Outcome::Timeout,
                           "time-out after " + std::to_string(limits.max_seconds) + " virtual seconds at " +
                               board_.where(),
                           board_.cpu().reg(0)};
        halt(final_stop(*final_));
        if (!client_) return *final_;
        if (serve_halted() == Next::Finish) return finished();
        // Only a reset takes the end away; the new program meets the same time limit.
        if (final_) return *final_;
    }
}

void log_to_stderr(const std::string& line) { std::cerr << "ev40: " << line << std::endl; }

}  // namespace ev40
