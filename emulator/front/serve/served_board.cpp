/*
 * Runs the board in short rounds for the browsers watching it. pump does one round: it serves the
 * sockets, lets run_board advance or rewind the board, refreshes the status and serves the sockets
 * again. Commands come in through received and take; output is drawn, not pushed, with
 * next_message comparing what a viewer last got with the current panel, console and status. One
 * viewer, the controller, may change the board, and the role passes on when it leaves. run_served
 * wraps the loop with the stop signals and reports the ending.
 */
#include "front/serve/served_board.h"

#include <signal.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "board/chip_blocks.h"
#include "front/run/board_io.h"
#include "front/run/register_inspector.h"
#include "front/run/rewind.h"
#include "front/run/run_ending.h"
#include "front/run/status_text.h"
#include "front/serve/page_assets.h"
#include "front/serve/panel_frames.h"
#include "front/serve/web_server.h"
#include "front/serve/wire_protocol.h"
#include "history/state_file.h"

namespace ev40 {

namespace {
using HostClock = std::chrono::steady_clock;
// Host time per round spent running the board, and a round's length: the window's figures.
constexpr auto kRunBudget = std::chrono::milliseconds(8);
constexpr auto kRoundPeriod = std::chrono::milliseconds(10);
// The status line and the registers inspected, refreshed this often (and at every change of
// state, pen, digit or LEDs).
constexpr auto kStatusPeriod = std::chrono::milliseconds(100);
// What a viewer that joins late still gets of the console, and the notices a stalled viewer
// may have waiting before the oldest go.
constexpr size_t kConsoleKept = 256 * 1024;
// Bounds one console message, so a viewer far behind catches up in pieces, and newer notices and
// frames go out in between.
constexpr size_t kConsoleChunk = 16 * 1024;
constexpr size_t kNoticesKept = 64;

// The console's bytes since the start, the oldest dropped past kConsoleKept.
class ConsoleHistory {
public:
    // Trims once the text passes twice kConsoleKept, not at each byte, so the move inside erase is
    // spread over at least 256 KiB of appends. At 524,289 bytes 262,145 are dropped and start_
    // rises by as many, which leaves end() unchanged.
    void append(uint8_t byte)
    {
        text_ += char(byte);
        if (text_.size() > 2 * kConsoleKept) {
            const size_t drop = text_.size() - kConsoleKept;
            text_.erase(0, drop);
            start_ += drop;
        }
    }
    uint64_t end() const { return start_ + text_.size(); }
    // Up to kConsoleChunk bytes from `from` on (from the oldest kept, if `from` is older).
    std::string_view from(uint64_t& from) const
    {
        // Moves the caller's position past bytes already dropped; the caller then adds the size of
        // what it got. The view points into text_, so it must be used before the next append.
        from = std::max(from, start_);
        return std::string_view(text_).substr(size_t(from - start_), kConsoleChunk);
    }

private:
    std::string text_;
    uint64_t start_ = 0;
};

// What one connection has been sent and what still waits for it. Its panel_version of 0 is behind
// the board's, which starts at 1, so a new viewer is due a frame at once, and with no panel yet
// that is a key frame.
struct Viewer {
    bool hello_sent = false;
    std::deque<std::string> notices;
    std::optional<PackedPanel> panel;  // what it shows
    uint64_t panel_version = 0;
    uint64_t console_sent = 0;
    uint64_t status_version = 0;
    std::unique_ptr<RegisterInspector> inspector;
    bool registers_due = false;
    std::string state_file;  // a save to download, "" for none
    bool frame_in_flight = false;
    HostClock::time_point frame_changed_at{};

    void notice(std::string message)
    {
        // Drops the oldest at the bound, so a viewer that stops reading cannot make the queue
        // grow.
        if (notices.size() == kNoticesKept) notices.pop_front();
        notices.push_back(std::move(message));
    }
};

volatile std::sig_atomic_t stop_signal = 0;
extern "C" void on_stop_signal(int) { stop_signal = 1; }
}  // namespace

struct ServedBoard::Impl : WebServer::Handler {
    RunContext& context;
    ServeOptions options;
    Pacer pacer;
    Speed chosen_speed;
    bool fast_forward = false;
    Rewind rewind;
    bool rewinding = false;
    RecentSpeed recent_speed;
    std::vector<std::string> blocks;
    std::map<WebServer::ConnectionId, Viewer> viewers;
    WebServer::ConnectionId controller = 0;  // 0: nobody
    bool page_pen_down = false;              // the controller's stylus is pressed
    PackedPanel panel;
    uint64_t panel_version = 1;
    HostClock::time_point panel_changed_at = HostClock::now();
    ConsoleHistory console;
    uint64_t console_seen = 0;
    std::string status;
    uint64_t status_version = 0;
    std::string status_key;  // what makes a status due at once when it changes
    HostClock::time_point status_at{};
    bool finished_seen = false;
    HostClock::time_point finished_at{};
    bool quit = false;
    FrameLatencies latencies;
    std::unique_ptr<WebServer> server;  // last: its connections close before the rest goes

    // The callbacks hold this, so Impl must stay at one address; ServedBoard keeps it behind a
    // pointer. A run that has already ended is marked as seen, so pump does not print its message
    // and the linger time counts from here.
    Impl(RunContext& c, const ServeOptions& o)
        : context(c), options(o), pacer(o.speed, c.session().now_ps()), chosen_speed(o.speed), rewind(c.session(), c.history()),
          blocks(RegisterInspector(c.board()).block_names()), panel(pack_panel(c.session().last_frame()))
    {
        context.board().set_console_sink([this](uint8_t byte) { console.append(byte); });
        context.session().on_frame([this](const PanelPicture& picture, uint64_t) { note_panel(picture); });
        finished_seen = context.session().finished();
        if (finished_seen) finished_at = HostClock::now();
    }

    Session& session() { return context.session(); }
    void log(const std::string& line) const { std::cerr << "ev40: serve: " << line << "\n"; }
    void wake_all()
    {
        for (const auto& [id, viewer] : viewers) server->wake(id);
    }

    void note_panel(const PanelPicture& picture)
    {
        PackedPanel packed = pack_panel(picture);
        if (packed == panel) return;
        panel = std::move(packed);
        ++panel_version;
        panel_changed_at = HostClock::now();
        wake_all();
    }

    // WebServer::Handler
    void opened(WebServer::ConnectionId id) override;
    size_t message_limit(WebServer::ConnectionId id, bool binary) override;
    std::string received(WebServer::ConnectionId id, bool binary, std::string_view message) override;
    std::optional<WebServer::Outgoing> next_message(WebServer::ConnectionId id) override;
    void sent(WebServer::ConnectionId id) override;
    void closed(WebServer::ConnectionId id) override;

    void tell_roles();
    void take(Viewer& from, const ClientMessage& m);
    void pen(Viewer& from, const ClientMessage& m);
    void entered(Viewer& from, InputEvent event);
    void save_state(Viewer& to);
    void load_state(Viewer& from, const std::string& bytes);
    void run_board();
    void after_going_back();
    void refresh_status();
    std::string state_name() const;
};

void ServedBoard::Impl::opened(WebServer::ConnectionId id)
{
    viewers[id];
    if (controller == 0) controller = id;
    tell_roles();
}

// Erases the viewer first, so the successor is picked among those left: the lowest id, for
// instance 5 when 3 leaves 5 and 8 behind. A pen that was not pressed from the page stays as it
// is.
void ServedBoard::Impl::closed(WebServer::ConnectionId id)
{
    viewers.erase(id);
    if (id != controller) {
        tell_roles();
        return;
    }
    // The stylus and the rewind button are let go with the hand that held them.
    if (page_pen_down && session().pen_down()) session().pen_release();
    page_pen_down = false;
    rewinding = false;
    controller = viewers.empty() ? 0 : viewers.begin()->first;
    tell_roles();
}

void ServedBoard::Impl::tell_roles()
{
    for (auto& [id, viewer] : viewers) {
        viewer.notice(encode_role(id == controller, viewers.size()));
        server->wake(id);
    }
}

size_t ServedBoard::Impl::message_limit(WebServer::ConnectionId id, bool binary)
{
    if (binary && id != controller) return 0;  // a state only from the viewer in control
    return client_message_limit(binary);
}

// Returns an error text for a message that does not parse. A command from a watcher is no such
// error: it gets a notice, "" comes back and the board is untouched.
std::string ServedBoard::Impl::received(WebServer::ConnectionId id, bool binary, std::string_view message)
{
    ClientMessage m;
    try {
        m = parse_client_message(binary, message);
    } catch (const WireError& e) {
        return e.what();
    }
    Viewer& from = viewers[id];
    if (m.controls() && id != controller) {
        from.notice(encode_notice("another viewer controls the board: this one only watches"));
        server->wake(id);
        return "";
    }
    take(from, m);
    server->wake(id);
    return "";
}

// Applies one command that received has let through. Pause, fast-forward and rewind set modes that
// run_board obeys at its next call; pen and serial input go to the session at once. Resetting
// status_at makes the next refresh_status report even if its key is unchanged.
void ServedBoard::Impl::take(Viewer& from, const ClientMessage& m)
{
    using Kind = ClientMessage::Kind;
    switch (m.kind) {
    case Kind::Pen: pen(from, m); break;
    case Kind::Serial: {
        InputEvent event;
        event.kind = InputEvent::Kind::Serial;
        event.cycle = context.board().instruction_cycle();
        event.bytes = m.bytes;
        if (!session().uart0_receive(m.bytes))
            from.notice(encode_notice("UART0's receiver was full: some of the bytes typed were lost"));
        entered(from, event);
        break;
    }
    case Kind::Pause:
        if (m.on) pacer.pause();
        else pacer.resume(session().now_ps());
        break;
    case Kind::FastForward:
        fast_forward = m.on;
        pacer.set_speed(fast_forward ? Speed{0} : chosen_speed, session().now_ps());
        break;
    case Kind::Rewind: rewinding = m.on; break;
    case Kind::SaveState: save_state(from); break;
    case Kind::LoadState: load_state(from, m.bytes); break;
    case Kind::Inspect:
        if (m.block.empty()) {
            from.inspector.reset();
            break;
        }
        if (!from.inspector) from.inspector = std::make_unique<RegisterInspector>(context.board());
        if (!from.inspector->show(m.block)) {
            from.notice(encode_notice("the board has no block \"" + m.block + "\""));
            from.inspector.reset();
            break;
        }
        from.inspector->refresh();
        from.registers_due = true;
        break;
    }
    status_at = {};  // what changed shows at once
}

// A press while the pen is down drags it there; a move or release of a pen that is up is none.
void ServedBoard::Impl::pen(Viewer& from, const ClientMessage& m)
{
    InputEvent event;
    event.kind = InputEvent::Kind::Move;
    event.cycle = context.board().instruction_cycle();
    event.x = m.x;
    event.y = m.y;
    if (m.pen == ClientMessage::Pen::Release) {
        if (!session().pen_down()) return;
        event.kind = InputEvent::Kind::Release;
        session().pen_release();
        page_pen_down = false;
    } else if (session().pen_down()) {
        session().pen_move(m.x, m.y);
    } else if (m.pen == ClientMessage::Pen::Press) {
        event.kind = InputEvent::Kind::Press;
        session().pen_press(m.x, m.y);
        // Set here alone, so a pen that was already down by other means, and is merely dragged
        // from the page, is not released when the controller leaves.
        page_pen_down = true;
    } else {
        return;
    }
    entered(from, event);
}

void ServedBoard::Impl::entered(Viewer& from, InputEvent event)
{
    from.notice(encode_entered(event, double(session().now_ps()) / double(Clock::kPicosPerSecond)));
}

// The file waits in the viewer until next_message has nothing else to send; a second save before
// that replaces the first. A failure becomes a notice and the run goes on.
void ServedBoard::Impl::save_state(Viewer& to)
{
    try {
        to.state_file = encode_state(encode_state_file(context.board()));
        to.notice(encode_notice("state saved at " + context.board().where()));
        log("state saved for a viewer at " + context.board().where());
    } catch (const std::exception& e) {
        to.notice(encode_notice(std::string("cannot save the state: ") + e.what()));
    }
}

// After a successful decode the session, the rewind history, the pen flag and the end marks are
// brought in line with the new board, and then after_going_back updates panel and pacing. A
// refused file returns before these steps.
void ServedBoard::Impl::load_state(Viewer& from, const std::string& bytes)
{
    try {
        decode_state_file(context.board(), std::vector<uint8_t>(bytes.begin(), bytes.end()), "the uploaded state");
    } catch (const StateFileError& e) {
        from.notice(encode_notice(std::string("cannot load the state: ") + e.what()));
        log(std::string("refused an uploaded state: ") + e.what());
        return;
    }
    session().went_back();
    rewind.clear();  // its states are of the run left
    page_pen_down = false;
    // A state from before the end clears the mark, so the linger time no longer runs; an ended one
    // starts that time anew.
    finished_seen = session().finished();
    if (finished_seen) finished_at = HostClock::now();
    after_going_back();
    from.notice(encode_notice("state loaded, at " + context.board().where()));
    log("state loaded from a viewer, at " + context.board().where());
}

// Shared by rewinding and loading. The panel goes through note_panel, so viewers get an ordinary
// change from what they show. A paused pacer is skipped because resume is given the board's time
// itself.
void ServedBoard::Impl::after_going_back()
{
    note_panel(session().last_frame());
    recent_speed = RecentSpeed{};  // a speed across the jump back would be none
    if (!pacer.paused()) pacer.set_speed(pacer.speed(), session().now_ps());  // paced on from there
}

// Advances the board until the host budget is spent, the session ends or the pacer's target is
// reached, whichever is first. Rewinding is tested before the pause, so a paused board can be
// stepped back; it takes one step a round, about 100 a second at most with 10 ms rounds.
void ServedBoard::Impl::run_board()
{
    if (rewinding) {
        if (rewind.step_back()) after_going_back();
        return;
    }
    if (pacer.paused() || session().finished()) return;
    const auto stop_at = HostClock::now() + kRunBudget;
    // The timeout is in board time: 2.5 s gives 2.5 * kPicosPerSecond, and 0 gives UINT64_MAX,
    // which leaves the pacer's target as the bound.
    const uint64_t deadline = options.timeout_seconds > 0
                                  ? uint64_t(options.timeout_seconds * double(Clock::kPicosPerSecond))
                                  : UINT64_MAX;
    const uint64_t target = std::min(pacer.target_ps(), deadline);
    while (HostClock::now() < stop_at && !session().finished() && session().now_ps() < target) {
        rewind.record();
        context.tick(target);
        const StylusDriver* driver = context.driver();
        // Sets the flag without leaving the loop; pump acts on it after the sockets have had
        // another turn.
        if (session().now_ps() >= deadline || (driver && !driver->failure().empty())) quit = true;
    }
}

std::string ServedBoard::Impl::state_name() const
{
    if (context.session().finished()) return "ended";
    if (rewinding) return "rewinding";
    if (pacer.paused()) return "paused";
    return fast_forward ? "fast-forward" : "running";
}

// Publishes a new status when the key changes or kStatusPeriod has passed. The text is encoded
// once and shared: viewers notice the newer status_version and fetch it.
void ServedBoard::Impl::refresh_status()
{
    Board& board = context.board();
    const board_io::PenState pen = board_io::pen(board);
    BoardFacts facts;
    facts.seconds = board.clock().seconds();
    facts.state = state_name();
    facts.pen_down = pen.down;
    facts.pen_x = pen.x;
    facts.pen_y = pen.y;
    facts.segs_latch = board_io::segs_latch(board);
    facts.segs_character = board_io::segs_character(facts.segs_latch);
    facts.leds[0] = board_io::led_lit(board, 0);
    facts.leds[1] = board_io::led_lit(board, 1);
    // Leaves out the time, the program counter and the speed, which change as the board runs and
    // would defeat the period.
    const std::string key = facts.state + (pen.down ? "d" : "u") + std::to_string(pen.x) + "," + std::to_string(pen.y) +
                            std::to_string(facts.segs_latch) + (facts.leds[0] ? "1" : "0") + (facts.leds[1] ? "1" : "0");
    const auto now = HostClock::now();
    if (key == status_key && now - status_at < kStatusPeriod) return;
    status_key = key;
    status_at = now;
    const uint32_t pc = board.cpu().pc();
    // An ended board goes in as running with the result's message beside it, while facts.state
    // still says ended.
    facts.fields = status_fields({facts.seconds, recent_speed.ratio(),
                                  facts.state == "ended" ? "running" : facts.state, describe_speed(pacer.speed()),
                                  pen.down, pen.x, pen.y, pc, board.image().describe_address(pc),
                                  session().finished() ? session().result().message : ""});
    status = encode_status(facts);
    ++status_version;
    for (auto& [id, viewer] : viewers) {
        if (viewer.inspector) {
            viewer.inspector->refresh();
            viewer.registers_due = true;
        }
        server->wake(id);
    }
}

// Hands over one message a call, in this order: hello, notices, frame, console, status, registers,
// saved state. With the state last, a large download does not go ahead of what is current.
std::optional<WebServer::Outgoing> ServedBoard::Impl::next_message(WebServer::ConnectionId id)
{
    const auto found = viewers.find(id);
    if (found == viewers.end()) return std::nullopt;
    Viewer& v = found->second;
    if (!v.hello_sent) {
        v.hello_sent = true;
        return WebServer::Outgoing{false, encode_hello({std::filesystem::path(context.board().image().path()).filename().string(), blocks})};
    }
    if (!v.notices.empty()) {
        WebServer::Outgoing out{false, std::move(v.notices.front())};
        v.notices.pop_front();
        return out;
    }
    // Compares versions instead of queueing frames: a viewer at 5 when the panel is at 9 gets one
    // delta from 5 to 9. The panel is recorded as shown at the handover, so messages must arrive
    // in order or later deltas would have the wrong base.
    if (v.panel_version != panel_version) {
        WebServer::Outgoing out{true, encode_frame(v.panel, panel)};
        v.panel = panel;
        v.panel_version = panel_version;
        v.frame_in_flight = true;
        v.frame_changed_at = panel_changed_at;
        return out;
    }
    if (v.console_sent < console.end()) {
        // from() may move console_sent over dropped bytes before the size is added, so a viewer
        // too far behind gets a gap and not a repeat.
        const std::string_view text = console.from(v.console_sent);
        v.console_sent += text.size();
        return WebServer::Outgoing{false, encode_console(text)};
    }
    if (v.status_version != status_version) {
        v.status_version = status_version;
        return WebServer::Outgoing{false, status};
    }
    if (v.registers_due && v.inspector) {
        v.registers_due = false;
        return WebServer::Outgoing{false, encode_registers(chip_blocks::user_name(v.inspector->block()),
                                                           v.inspector->rows(), v.inspector->changed())};
    }
    if (!v.state_file.empty()) return WebServer::Outgoing{true, std::move(v.state_file)};
    return std::nullopt;
}

// Measures from the panel's change to the end of sending, so the wait for a slow viewer counts.
// With no frame in flight nothing is recorded. At kMax samples the oldest goes.
void ServedBoard::Impl::sent(WebServer::ConnectionId id)
{
    const auto found = viewers.find(id);
    if (found == viewers.end() || !found->second.frame_in_flight) return;
    found->second.frame_in_flight = false;
    if (latencies.seconds.size() == FrameLatencies::kMax) latencies.seconds.erase(latencies.seconds.begin());
    latencies.seconds.push_back(std::chrono::duration<double>(HostClock::now() - found->second.frame_changed_at).count());
}

ServedBoard::ServedBoard(RunContext& context, const ServeOptions& options)
    : impl_(std::make_unique<Impl>(context, options))
{
    Impl& s = *impl_;
    s.server = std::make_unique<WebServer>(options.address, page_assets(), s, [&s](const std::string& line) { s.log(line); });
}

ServedBoard::~ServedBoard()
{
    impl_->server.reset();
    // The board lives on in the context after this object, and its sink holds a pointer to Impl.
    impl_->context.board().set_console_sink({});
}

std::string ServedBoard::url() const { return impl_->server->url(); }
void ServedBoard::stop() { impl_->quit = true; }
bool ServedBoard::paused() const { return impl_->pacer.paused(); }
size_t ServedBoard::viewers() const { return impl_->viewers.size(); }
const FrameLatencies& ServedBoard::latencies() const { return impl_->latencies; }

// Does one round and returns false when serving should end. Input is served first so that the
// board runs with it in the same round.
bool ServedBoard::pump()
{
    Impl& s = *impl_;
    const auto round_start = HostClock::now();
    s.server->service();
    s.run_board();
    s.recent_speed.sample(s.pacer.host_seconds(), s.context.board().clock().seconds());
    Session& session = s.session();
    if (session.finished() && !s.finished_seen) {
        s.finished_seen = true;
        s.finished_at = HostClock::now();
        std::cerr << "ev40: " << session.result().message << "\n";
        if (session.result().outcome == Outcome::Killed) s.quit = true;  // the debugger ended it
    }
    if (s.console_seen != s.console.end()) {
        s.console_seen = s.console.end();
        s.wake_all();
    }
    s.refresh_status();
    // Gives what this round produced a chance to leave before the sleep, and before quit is acted
    // on.
    s.server->service();
    if (s.quit) return false;
    if (s.finished_seen && HostClock::now() - s.finished_at >= std::chrono::duration<double>(s.options.linger_seconds))
        return false;
    // An unpaced, running board goes straight into the next round. The sleep counts from the
    // round's start: after 9 ms of work it lasts 1 ms, after 12 ms there is none.
    if (!s.pacer.speed().unpaced() || s.pacer.paused() || session.finished() || s.rewinding)
        std::this_thread::sleep_until(round_start + kRoundPeriod);
    return true;
}

// The inner block destroys the ServedBoard before the ending is reported.
int run_served(RunContext& context, const ServeOptions& options)
{
    {
        ServedBoard served(context, options);
        const std::string& bind = options.address.bind;
        if (!is_loopback(bind))
            std::cerr << "ev40: warning: serving on " << bind << ": anyone who reaches " << served.url()
                      << " controls the board\n";
        std::cout << "ev40: serving the board at " << served.url() << " (Ctrl-C stops)\n" << std::flush;
        stop_signal = 0;
        struct sigaction action {}, old_int{}, old_term{};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &old_int);
        sigaction(SIGTERM, &action, &old_term);
        // The handler just sets a flag, so a signal takes effect when the current round is over.
        while (!stop_signal && served.pump()) {
        }
        // Puts back the handlers found at the start, so a later Ctrl-C acts as it did before.
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGTERM, &old_term, nullptr);
    }
    return end_watched_run(context, options.timeout_seconds, "stopped");
}

}  // namespace ev40
