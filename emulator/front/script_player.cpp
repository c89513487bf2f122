/*
 * Steps through a list of stylus commands each time poll() is called with the session.
 * run_current() acts on the command at next_ and answers whether it has finished; poll() moves on
 * while it does, so several quick commands can run at one virtual time. A command that needs time
 * answers false and keeps its deadline in until_ps_, which taps and waits share. Once
 * check_bound() fills failure_, no further command runs.
 */
#include "front/script_player.h"

#include "core/diagnostics.h"
#include "front/board_io.h"
#include "front/png_file.h"

namespace ev40 {

namespace {
const char* command_name(StylusCommand::Kind kind)
{
    switch (kind) {
    case StylusCommand::Kind::Tap: return "tap";
    case StylusCommand::Kind::Press: return "press";
    case StylusCommand::Kind::Move: return "move";
    case StylusCommand::Kind::Release: return "release";
    case StylusCommand::Kind::Wait: return "wait";
    case StylusCommand::Kind::WaitConsole: return "wait-console";
    case StylusCommand::Kind::WaitIdle: return "wait-idle";
    case StylusCommand::Kind::Snapshot: return "snapshot";
    }
    return "?";
}
constexpr uint64_t kPsPerMs = Clock::kPicosPerSecond / 1000;
}  // namespace

ScriptPlayer::ScriptPlayer(std::vector<StylusCommand> commands, std::string file)
    : commands_(std::move(commands)), file_(std::move(file))
{
}

std::string ScriptPlayer::current() const
{
    if (done()) return file_ + ": done";
    const StylusCommand& c = commands_[next_];
    return file_ + ":" + std::to_string(c.line) + " " + command_name(c.kind);
}

void ScriptPlayer::poll(Session& session)
{
    // done() has to come first, since run_current() indexes commands_ with next_. Clearing
    // started_ lets the next command set its own deadline.
    while (!done() && failure_.empty() && run_current(session)) {
        ++next_;
        started_ = false;
    }
}

bool ScriptPlayer::run_current(Session& session)
{
    const StylusCommand& c = commands_[next_];
    const uint64_t now = session.now_ps();
    const bool first = !started_;
    started_ = true;
    using Kind = StylusCommand::Kind;
    switch (c.kind) {
    case Kind::Tap:
        if (first) {
            session.pen_press(c.x, c.y);
            until_ps_ = now + c.ms * kPsPerMs;
            // The pen stays down until a later poll() finds the hold over, so even a tap of 0 ms
            // takes two calls.
            return false;
        }
        if (now < until_ps_) return false;
        session.pen_release();
        return true;
    case Kind::Press:
        session.pen_press(c.x, c.y);
        return true;
    case Kind::Move:
        session.pen_move(c.x, c.y);
        return true;
    case Kind::Release:
        session.pen_release();
        return true;
    case Kind::Wait:
        if (first) until_ps_ = now + c.ms * kPsPerMs;
        return now >= until_ps_;
    case Kind::WaitConsole: {
        if (first) until_ps_ = now + c.ms * kPsPerMs;
        const std::string& console = session.board().console();
        const size_t at = console.find(c.text, console_from_);
        if (at == std::string::npos) {
            check_bound(session, quoted(c.text));
            return false;
        }
        // The next search starts behind this match: a text of 2 bytes found at 10 sets 12, so two
        // waits for the same text need it printed twice.
        console_from_ = at + c.text.size();
        return true;
    }
    case Kind::WaitIdle:
        if (first) {
            until_ps_ = now + c.ms * kPsPerMs;
            session.idle().restart();
            return false;
        }
        if (session.idle().idle()) return true;
        check_bound(session, "the program to wait for a touch");
        return false;
    case Kind::Snapshot:
        write_panel_png(c.text, board_io::panel(session.board()));
        files_.push_back(c.text);
        return true;
    }
    return true;
}

void ScriptPlayer::check_bound(Session& session, const std::string& awaited)
{
    // Reaching the bound exactly already counts as too late, but the callers look for their event
    // first, so one seen in the same call still wins.
    if (session.now_ps() < until_ps_) return;
    const StylusCommand& c = commands_[next_];
    failure_ = file_ + ":" + std::to_string(c.line) + ": waited " + std::to_string(c.ms) + " ms for " + awaited +
               "; the console's last line was " + session.board().last_console_line();
}

}  // namespace ev40
