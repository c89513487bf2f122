/*
 * Runs a stylus script against a session and judges its expectations, with checks of files and
 * symbols that need no session. Each poll() runs commands until one has to wait, something fails
 * or the script ends. Waiting commands share started_ and until_ps_; beside them bound_ps_ limits
 * the whole script. A failure leaves its message in failure_ and its kind in failure_status_, and
 * after that no command runs. The check functions read the board through the session and report
 * through expectation_failed().
 */
#include "front/scripts/script_player.h"

#include <cstdio>
#include <filesystem>

#include "core/diagnostics.h"
#include "front/cli/exit_status.h"
#include "front/cli/user_files.h"
#include "front/media/png_file.h"
#include "front/run/board_io.h"
#include "front/scripts/screen_compare.h"

namespace ev40 {

namespace {
const char* command_name(StylusCommand::Kind kind)
{
    using Kind = StylusCommand::Kind;
    switch (kind) {
    case Kind::Tap: return "tap";
    case Kind::Press: return "press";
    case Kind::Move: return "move";
    case Kind::Release: return "release";
    case Kind::Button: return "button";
    case Kind::Push: return "push";
    case Kind::Wait: return "wait";
    case Kind::WaitConsole: return "wait-console";
    case Kind::WaitIdle: return "wait-idle";
    case Kind::Snapshot: return "snapshot";
    case Kind::Send: return "send";
    case Kind::ExpectConsole: return "expect-console";
    case Kind::ExpectNoConsole: return "expect-no-console";
    case Kind::ExpectScreen: return "expect-screen";
    case Kind::ExpectPixel: return "expect-pixel";
    case Kind::ExpectRegion: return "expect-region";
    case Kind::ExpectSegs: return "expect-segs";
    case Kind::ExpectLed: return "expect-led";
    case Kind::ExpectExit: return "expect-exit";
    case Kind::ExpectVar: return "expect-var";
    case Kind::ExpectMem: return "expect-mem";
    case Kind::Within: return "within";
    }
    return "?";
}
// Turns the milliseconds of a script into the clock's picoseconds: 50 ms are 50,000,000,000 ps.
constexpr uint64_t kPsPerMs = Clock::kPicosPerSecond / 1000;
// How much of the console a failed console expectation shows.
constexpr int kConsoleLinesShown = 3;

// The last `count` lines the console printed, each quoted: "a" / "b" / "c".
std::string last_lines(const std::string& console, int count)
{
    // Line breaks at the end are dropped first, so a console that holds nothing else counts as
    // "nothing printed".
    size_t end = console.find_last_not_of("\r\n");
    if (end == std::string::npos) return "nothing printed";
    std::vector<std::string> lines;
    for (;;) {
        // Walks backwards from the end, putting each line in front of those already found. Empty
        // lines are skipped, because the search for the next end passes over a whole run of line
        // breaks: "a\n\nb\r\n" gives "a" / "b".
        const size_t newline = console.find_last_of('\n', end);
        const size_t begin = newline == std::string::npos ? 0 : newline + 1;
        lines.insert(lines.begin(), ev40::quoted(console.substr(begin, end + 1 - begin)));
        if (newline == std::string::npos || int(lines.size()) == count) break;
        end = console.find_last_not_of("\r\n", newline);
        if (end == std::string::npos) break;
    }
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : " / ") + l;
    return "the last lines " + out;
}

// The grey level a pixel shows, 0 black .. 15 white (the controller drives 0 as white).
int shown_level(const PanelPicture& panel, int x, int y) { return kGreyLevels - 1 - panel.at(x, y); }

std::string level_name(int level) { return "level " + std::to_string(level); }

// A space and '?' stand for a dark digit and for a pattern that matches no character; both are
// spelled out so that a message stays readable.
std::string segs_name(char c) { return c == ' ' ? "blank" : c == '?' ? "no character" : std::string(1, c); }

// Pads to two digits a byte: 0x1f with 2 bytes gives "0x001f". For 8 bytes the text is 18
// characters, which fits the buffer.
std::string hex_of(uint64_t value, unsigned bytes)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", int(2 * bytes), static_cast<unsigned long long>(value));
    return text;
}

// The bits of a variable of `bytes` bytes: the low ones of a value.
uint64_t low_bits(uint64_t value, unsigned bytes) { return bytes >= 8 ? value : value & ((uint64_t(1) << (8 * bytes)) - 1); }

// A variable's value as the script wrote it: signed when it wrote a minus sign.
std::string value_text(uint64_t bits, unsigned bytes, bool negative)
{
    if (!negative) return std::to_string(bits);
    // Moves the variable's sign bit to bit 63 and shifts back, which copies the sign down: 0xff of
    // 1 byte gives -1. `bytes` must be 1 to 8, as a shift by 64 is undefined.
    const unsigned shift = 64 - 8 * bytes;
    return std::to_string(int64_t(bits << shift) >> shift);
}

// Keeps the picture's name without its directory and extension: "golden/menu.png" with ".diff.png"
// lands in out_dir as "menu.diff.png".
std::string stem_beside(const std::string& out_dir, const std::string& picture, const char* suffix)
{
    return (std::filesystem::path(out_dir) / std::filesystem::path(picture).stem()).string() + suffix;
}
}  // namespace

// Looks at the files a script names before anything is played and returns the first problem, or ""
// when there is none. Exceptions from reading a picture become returned text, so the caller has
// one form to handle.
std::string script_files_problem(const std::vector<StylusCommand>& commands, const std::string& script,
                                 bool update_golden)
{
    using Kind = StylusCommand::Kind;
    for (const StylusCommand& c : commands) {
        if (c.kind != Kind::Snapshot && c.kind != Kind::ExpectScreen) continue;
        const std::string place = script + ":" + std::to_string(c.line) + ": " + command_name(c.kind) + " \"" + c.text + "\": ";
        // With update_golden a golden picture is an output, so it need not exist yet; then its
        // directory is what matters.
        const bool written = c.kind == Kind::Snapshot || update_golden;
        // A snapshot's path is used as written, while a golden picture is looked up beside the
        // script.
        const std::string file = c.kind == Kind::Snapshot ? c.text : ScriptPlayer::golden_path(script, c.text);
        if (written) {
            const std::filesystem::path parent = std::filesystem::path(file).parent_path();
            std::error_code error;
            // An empty parent means the current directory and needs no check. With the error_code
            // form, a path that cannot be examined counts as missing instead of throwing.
            if (!parent.empty() && !std::filesystem::is_directory(parent, error))
                return place + "the directory \"" + parent.string() + "\" does not exist";
            continue;
        }
        try {
            check_input_file(file, "golden picture", kMaxPngFileBytes);
            const RgbPicture golden = read_png(file);
            if (golden.width != kPanelWidth || golden.height != kPanelHeight)
                return place + file + ": " + std::to_string(golden.width) + " x " + std::to_string(golden.height) +
                       " pixels; a golden picture has the panel's 320 x 240";
        } catch (const UserFileError& e) {
            return place + e.what();
        } catch (const ImageFileError& e) {
            return place + e.what();
        }
    }
    return "";
}

// Checks each expect-var against the image's symbols and returns the first problem, or "".
// check_var() relies on the size and range tested here.
std::string script_symbols_problem(const std::vector<StylusCommand>& commands, const std::string& script,
                                   const ElfImage& image)
{
    for (const StylusCommand& c : commands) {
        if (c.kind != StylusCommand::Kind::ExpectVar) continue;
        const std::string place = script + ":" + std::to_string(c.line) + ": expect-var " + c.text + ": ";
        const std::optional<ElfSymbol> symbol = image.symbol(c.text);
        if (!symbol) return place + "no such symbol in " + image.path();
        if (symbol->function) return place + "a function, not a variable";
        const unsigned bytes = symbol->size;
        if (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8)
            return place + "a symbol of " + std::to_string(bytes) + " bytes; expect-var reads variables of 1, 2, 4 or 8";
        // For one byte, 0 to 255 fit without a minus sign and -128 or above with one, so 200
        // passes and -200 does not. Eight bytes are let through before the shifts, which would
        // overflow at that width.
        const bool fits = c.negative ? bytes == 8 || int64_t(c.expected) >= -(int64_t(1) << (8 * bytes - 1))
                                     : bytes == 8 || c.expected < (uint64_t(1) << (8 * bytes));
        // Formatted as 8 bytes, so that the message shows the number as written and not cut down
        // to the variable's size.
        if (!fits) return place + value_text(c.expected, 8, c.negative) + " does not fit its " + std::to_string(bytes) + " bytes";
    }
    return "";
}

ScriptPlayer::ScriptPlayer(std::vector<StylusCommand> commands, std::string file, ScriptPlayerOptions options)
    : commands_(std::move(commands)), file_(std::move(file)), options_(std::move(options))
{
}

std::string ScriptPlayer::golden_path(const std::string& script, const std::string& picture)
{
    // "tests/a.script" with "menu.png" gives "tests/menu.png"; an absolute picture path replaces
    // the script's directory.
    return (std::filesystem::path(script).parent_path() / picture).string();
}

std::string ScriptPlayer::current() const
{
    if (done()) return file_ + ": done";
    const StylusCommand& c = commands_[next_];
    return file_ + ":" + std::to_string(c.line) + " " + command_name(c.kind);
}

bool ScriptPlayer::expected_the_end() const
{
    // True once the script has run to its end without failure and its last command was an
    // expect-exit, that is, when the program's ending was itself what the script checked. The
    // emptiness test guards back().
    return done() && failure_.empty() && !commands_.empty() && commands_.back().kind == StylusCommand::Kind::ExpectExit;
}

void ScriptPlayer::poll(Session& session)
{
    // Set on the first call, with 0 meaning not yet set, so the script's time counts from when
    // playing begins and not from virtual time 0.
    if (!bound_ps_) bound_ps_ = session.now_ps() + uint64_t(script_bound_ms(commands_)) * kPsPerMs;
    while (!done() && failure_.empty() && run_current(session)) {
        ++next_;
        started_ = false;
    }
    // Needed before commands_[next_] is read again, and it keeps a command's own failure from
    // being replaced by the more general ones below. A script that completes in the very call that
    // reaches the bound therefore passes.
    if (done() || !failure_.empty()) return;
    const StylusCommand& c = commands_[next_];
    const std::string place = file_ + ":" + std::to_string(c.line) + ": ";
    if (session.now_ps() >= bound_ps_) {
        failure_ = place + "the script's bound of " + std::to_string(script_bound_ms(commands_)) +
                   " ms of virtual time ran out at " + command_name(c.kind) + "; the console's last line was " +
                   session.board().last_console_line();
        failure_status_ = kTimedOut;
    } else if (session.finished() && session.result().exit_code() == 0 &&
               (c.kind == StylusCommand::Kind::WaitConsole || c.kind == StylusCommand::Kind::WaitIdle)) {
        // The program is over, the script is not: what it waits for can never come.
        failure_ = place + "the run ended while the script waited at " + command_name(c.kind) + " (" +
                   session.result().message + ")";
        // Applies to a run that ended with status 0 during wait-console or wait-idle.
        // expect-console, expect-no-console and expect-exit look at finished() themselves.
        failure_status_ = kExpectationFailed;
    }
}

bool ScriptPlayer::run_current(Session& session)
{
    const StylusCommand& c = commands_[next_];
    const uint64_t now = session.now_ps();
    // True in a command's first call only, because poll() clears started_ when a command finishes.
    // Deadlines are set under it; setting them on each call would push them ahead for ever.
    const bool first = !started_;
    started_ = true;
    using Kind = StylusCommand::Kind;
    switch (c.kind) {
    case Kind::Tap:
        if (first) {
            session.pen_press(c.x, c.y);
            until_ps_ = now + c.ms * kPsPerMs;
            // The command stays current with the pen down; the release comes from a later poll()
            // at or after until_ps_.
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
    case Kind::Button:
        session.button(c.button, c.down);
        return true;
    case Kind::Push:
        // Works like a tap: the button goes down in the first call and up in a later one, even for
        // 0 ms.
        if (first) {
            session.button(c.button, true);
            until_ps_ = now + c.ms * kPsPerMs;
            return false;
        }
        if (now < until_ps_) return false;
        session.button(c.button, false);
        return true;
    case Kind::Wait:
        // Unlike a tap, a wait of 0 ms finishes in its first call.
        if (first) until_ps_ = now + c.ms * kPsPerMs;
        return now >= until_ps_;
    case Kind::WaitConsole: {
        if (first) until_ps_ = now + c.ms * kPsPerMs;
        const std::string& console = session.board().console();
        // console_from_ is shared with expect-console, so either command goes on behind the
        // other's last match, and text already matched does not satisfy a second command.
        const size_t at = console.find(c.text, console_from_);
        if (at == std::string::npos) {
            check_bound(session, ev40::quoted(c.text));
            return false;
        }
        console_from_ = at + c.text.size();
        return true;
    }
    case Kind::WaitIdle:
        if (first) {
            until_ps_ = now + c.ms * kPsPerMs;
            // Idleness is judged afresh from this command on; returning false leaves the first
            // look at it to a later poll().
            session.idle().restart();
            return false;
        }
        if (session.idle().idle()) return true;
        check_bound(session, "the program to wait for a touch");
        return false;
    case Kind::Snapshot:
        write_panel_png(c.text, board_io::panel(session.board()));
        // Listed after the write, so a picture whose writing throws is not reported as written.
        files_.push_back(c.text);
        return true;
    case Kind::Send:
        send(session, c);
        return true;
    case Kind::ExpectConsole: return check_console(session, c, first);
    case Kind::ExpectNoConsole: return check_no_console(session, c, first);
    case Kind::ExpectExit: return check_exit(session, c, first);
    // The checks that look at a single moment answer true even when they fail. failure_ then stops
    // poll(), and the message has already taken its line number from next_ before poll() advances
    // it.
    case Kind::ExpectScreen: check_screen(session, c); return true;
    case Kind::ExpectPixel:
    case Kind::ExpectRegion: check_pixels(session, c); return true;
    case Kind::ExpectSegs: check_segs(session, c); return true;
    case Kind::ExpectLed: check_led(session, c); return true;
    case Kind::ExpectVar: check_var(session, c); return true;
    case Kind::ExpectMem: check_mem(session, c); return true;
    case Kind::Within: return true;  // the bound is the whole script's, set as it starts
    }
    return true;
}

bool ScriptPlayer::check_console(Session& session, const StylusCommand& c, bool first)
{
    if (first) until_ps_ = session.now_ps() + c.ms * kPsPerMs;
    const std::string& console = session.board().console();
    // Searching before the deadline test lets text that is already there pass, even in the call
    // that reaches the bound.
    const size_t at = console.find(c.text, console_from_);
    if (at != std::string::npos) {
        console_from_ = at + c.text.size();
        return true;
    }
    // A finished program prints nothing more, so the failure comes at once and does not wait for
    // the bound.
    if (session.now_ps() >= until_ps_ || session.finished())
        expectation_failed(ev40::quoted(c.text) + " on the console within " + std::to_string(c.ms) + " ms",
                           last_lines(console, kConsoleLinesShown));
    return false;
}

bool ScriptPlayer::check_no_console(Session& session, const StylusCommand& c, bool first)
{
    const std::string& console = session.board().console();
    if (first) {
        until_ps_ = session.now_ps() + c.ms * kPsPerMs;
        // Only output from here on counts: with 100 bytes on the console, a match at 40 is
        // ignored. console_from_ is left alone, so a later expect-console can still find what was
        // printed during the watch.
        watch_from_ = console.size();
    }
    if (console.find(c.text, watch_from_) != std::string::npos) {
        expectation_failed("no " + ev40::quoted(c.text) + " on the console for " + std::to_string(c.ms) + " ms",
                           "it, " + last_lines(console, kConsoleLinesShown));
        return false;
    }
    // A program that has ended prints nothing more.
    return session.now_ps() >= until_ps_ || session.finished();
}

// Waits for the run to end and compares either the program's own code or the exit status of the
// run, as c.code selects. An ending with the wrong value fails at once, without waiting for the
// bound.
bool ScriptPlayer::check_exit(Session& session, const StylusCommand& c, bool first)
{
    if (first) until_ps_ = session.now_ps() + c.ms * kPsPerMs;
    const std::string expected = "exit status " + std::to_string(c.value) + " within " + std::to_string(c.ms) + " ms";
    if (session.finished()) {
        const RunResult& r = session.result();
        if (c.code) {
            // Only these two outcomes carry a code from the program; with any other, even an
            // expected 0 must fail.
            const bool coded = r.outcome == Outcome::MainReturned || r.outcome == Outcome::ProgramExited;
            // Compared as signed, so a returned 0xffffffff matches an expected -1.
            if (coded && int32_t(r.return_value) == c.value) return true;
            expectation_failed("the program's exit code " + std::to_string(c.value) + " within " + std::to_string(c.ms) + " ms",
                               coded ? "code " + std::to_string(int32_t(r.return_value)) + ": " + r.message
                                     : "no code, status " + std::to_string(r.exit_code()) + ": " + r.message);
            return false;
        }
        if (r.exit_code() == c.value) return true;
        expectation_failed(expected, "status " + std::to_string(r.exit_code()) + ": " + r.message);
        return false;
    }
    // Reached only while the program runs, so one that has ended by the bound is judged by its
    // status above and not called late.
    if (session.now_ps() >= until_ps_)
        expectation_failed(expected, "the program still running at " + session.board().where());
    return false;
}

void ScriptPlayer::check_screen(Session& session, const StylusCommand& c)
{
    const std::string golden = golden_path(file_, c.text);
    const std::vector<Rgb> panel = panel_rgb(board_io::panel(session.board()));
    // In this mode the panel becomes the golden picture and nothing is compared, so the command
    // succeeds unless writing throws.
    if (options_.update_golden) {
        write_png(golden, kPanelWidth, kPanelHeight, panel);
        files_.push_back(golden);
        return;
    }
    RgbPicture expected;
    try {
        expected = read_png(golden);
    } catch (const ImageFileError& e) {
        // A picture that cannot be read counts as a failed expectation of this command, so the
        // exception does not leave poll().
        expectation_failed("the screen of " + golden, std::string("no golden picture: ") + e.what());
        return;
    }
    // compare_screen() matches pixels by their position in a flat list, so another width would
    // compare unrelated pixels.
    if (expected.width != kPanelWidth || expected.height != kPanelHeight) {
        expectation_failed("a golden picture of 320 x 240 in " + golden,
                           std::to_string(expected.width) + " x " + std::to_string(expected.height));
        return;
    }
    const ScreenComparison comparison = compare_screen(panel, expected);
    // The value is a tolerance: with 5, five differing pixels pass and six fail. The output
    // directory and the two pictures are made only beyond it.
    if (comparison.differing <= size_t(c.value)) return;
    std::filesystem::create_directories(options_.out_dir);
    const std::string actual = stem_beside(options_.out_dir, c.text, ".actual.png");
    const std::string diff = stem_beside(options_.out_dir, c.text, ".diff.png");
    write_png(actual, kPanelWidth, kPanelHeight, panel);
    write_png(diff, kPanelWidth, kPanelHeight, comparison.diff);
    files_.push_back(actual);
    files_.push_back(diff);
    expectation_failed("the screen of " + golden + " (at most " + std::to_string(c.value) + " pixels differing)",
                       std::to_string(comparison.differing) + " pixels differing, see " + diff + " and " + actual);
}

// Handles both expect-pixel and expect-region, a pixel being a region of 1 x 1.
void ScriptPlayer::check_pixels(Session& session, const StylusCommand& c)
{
    const PanelPicture panel = board_io::panel(session.board());
    const bool region = c.kind == StylusCommand::Kind::ExpectRegion;
    const std::string place = region ? "the region " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                                           " at (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")"
                                     : "(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")";
    // A display that is off fails whatever level is expected, black included, because its picture
    // memory is not what is seen.
    if (!panel.on) {
        expectation_failed(level_name(c.value) + " at " + place, "the display off");
        return;
    }
    const int width = region ? c.width : 1;
    const int height = region ? c.height : 1;
    for (int y = c.y; y < c.y + height; ++y)
        for (int x = c.x; x < c.x + width; ++x) {
            // Goes row by row and stops at the first mismatch, so a region yields one message. The
            // script's levels run from black to white, the reverse of the panel's values: a stored
            // 0 is compared as 15.
            const int found = shown_level(panel, x, y);
            if (found == c.value) continue;
            expectation_failed(level_name(c.value) + " at " + place,
                               level_name(found) + (region ? " at (" + std::to_string(x) + ", " + std::to_string(y) + ")"
                                                           : ""));
            return;
        }
}

void ScriptPlayer::check_segs(Session& session, const StylusCommand& c)
{
    const char shown = board_io::segs_character(board_io::segs_latch(session.board()));
    // An empty text expects a blank digit. The latch value joins the message because several
    // patterns can read as "no character".
    const char expected = c.text.empty() ? ' ' : c.text[0];
    if (shown == expected) return;
    char latch[8];
    std::snprintf(latch, sizeof latch, "0x%02x", board_io::segs_latch(session.board()));
    expectation_failed("the 7-segment digit " + segs_name(expected),
                       segs_name(shown) + " (latch " + latch + ")");
}

void ScriptPlayer::check_led(Session& session, const StylusCommand& c)
{
    const bool lit = board_io::led_lit(session.board(), c.led);
    // Any value but 0 means lit.
    if (lit == (c.value != 0)) return;
    const std::string led = c.led == 0 ? "PB9" : "PB10";
    expectation_failed("the LED on " + led + " " + (c.value ? "on" : "off"), lit ? "on" : "off");
}

void ScriptPlayer::check_var(Session& session, const StylusCommand& c)
{
    const Board& board = session.board();
    const std::optional<ElfSymbol> symbol = board.image().symbol(c.text);
    if (!symbol) return expectation_failed(c.text, "no such symbol");  // checked before the run
    const unsigned bytes = symbol->size;
    const std::vector<uint8_t> raw = board.read_bytes(symbol->value, bytes);
    uint64_t found = 0;
    // Puts the bytes together with the lowest first: 34 12 becomes 0x1234. Widening before the
    // shift keeps bytes 4 to 7 of an 8-byte variable.
    for (unsigned i = 0; i < bytes; ++i) found |= uint64_t(raw[i]) << (8 * i);
    // An expected -1 has all 64 bits set; cut to a 2-byte variable it is 0xffff, the form in which
    // `found` holds it.
    const uint64_t wanted = low_bits(c.expected, bytes);
    if (found == wanted) return;
    expectation_failed(c.text + " = " + value_text(wanted, bytes, c.negative),
                       value_text(found, bytes, c.negative) + " (" + hex_of(found, bytes) + ")");
}

void ScriptPlayer::check_mem(Session& session, const StylusCommand& c)
{
    const uint32_t word = session.board().read32(c.address);
    // Both sides are masked, so expected bits outside the mask do not matter: under 0xff, an
    // expected 0x1234 matches the word 0x5634.
    if ((word & c.mask) == (uint32_t(c.expected) & c.mask)) return;
    const std::string under = c.mask == UINT32_MAX ? "" : " under the mask " + hex_of(c.mask, 4);
    expectation_failed(hex_of(uint32_t(c.expected) & c.mask, 4) + under + " at " + hex32(c.address),
                       hex_of(word & c.mask, 4) + (c.mask == UINT32_MAX ? "" : " (the word " + hex_of(word, 4) + ")"));
}

void ScriptPlayer::send(Session& session, const StylusCommand& c)
{
    // A refused text is a failure at once; it is not kept for another try, so a script must leave
    // the line time between long sends.
    if (!session.uart0_receive(c.text))
        expectation_failed("UART0 to take " + ev40::quoted(c.text),
                           "the far end's queue full: the line has not yet carried what was sent before");
}

void ScriptPlayer::expectation_failed(const std::string& what, const std::string& found)
{
    // Takes the line from next_, so it must be called while the failing command is still current.
    // A message reads like "demo.script:7: expected level 15 at (3, 4), found level 0".
    failure_ = file_ + ":" + std::to_string(commands_[next_].line) + ": expected " + what + ", found " + found;
    failure_status_ = kExpectationFailed;
}

void ScriptPlayer::check_bound(Session& session, const std::string& awaited)
{
    if (session.now_ps() < until_ps_) return;
    const StylusCommand& c = commands_[next_];
    failure_ = file_ + ":" + std::to_string(c.line) + ": waited " + std::to_string(c.ms) + " ms for " + awaited +
               "; the console's last line was " + session.board().last_console_line();
    // An unmet wait counts as a timeout, a different status from the failed expectation that
    // expect-console reports at its own bound.
    failure_status_ = kTimedOut;
}

}  // namespace ev40
