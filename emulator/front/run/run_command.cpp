/*
 * Turns the run's options into a finished run and its exit status. check() first fills a
 * CheckedOptions, so that a bad option is reported before a board exists; then the board is
 * loaded, matched with the input log and given its EEPROM file. run_board() hands it to
 * run_debugged(), where the debugger drives alone, or to run_session(), which serves the page,
 * opens the window or runs headless. Errors are printed through fail() and end as kUsageError. The
 * trace is closed and the EEPROM file's failure looked at after the run, since either can still
 * turn a good status into a failed one.
 */
#include "front/run/run_command.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "board/loader.h"
#include "devices/serial_eeprom.h"
#include "debug/gdb_server.h"
#include "debug/tcp_socket.h"
#include "front/cli/exit_status.h"
#include "front/cli/user_files.h"
#include "front/media/file_extension.h"
#include "front/media/picture_convert.h"
#include "front/media/png_file.h"
#include "front/media/wav_file.h"
#include "front/recording/input_log.h"
#include "front/recording/input_origin.h"
#include "front/recording/input_replayer.h"
#include "front/run/board_io.h"
#include "front/run/eeprom_file.h"
#include "front/run/headless_run.h"
#include "front/run/interruption.h"
#include "front/run/pacing.h"
#include "front/run/profile_files.h"
#include "front/run/run_context.h"
#include "front/run/stdin_serial.h"
#include "front/run/trace_file.h"
#include "front/scripts/script_player.h"
#include "front/scripts/stylus_script.h"
#include "front/serve/served_board.h"
#include "front/serve/web_server.h"
#include "front/window/panel_window.h"
#include "history/state_file.h"
#include "observe/coverage.h"
#include "observe/io_trace.h"
#include "semihosting/board_semihosting.h"

namespace ev40 {

namespace {
// The tour takes about three virtual minutes; a firmware that never gets there is stopped.
constexpr double kTourTimeoutSeconds = 600;

// What check() makes of the options, handed on to the loading and the run. It serves one run:
// run_session() moves the script and the replay's events out of it.
struct CheckedOptions {
    Speed speed;
    RunSetup setup;
    std::vector<StylusCommand> script;
    InputLog replay;
    bool window = false;
    // Converted photos: ARBOL, PICACHU, MINIARBOL, MINIPICACHU.
    std::vector<std::vector<uint8_t>> pictures;
    std::unique_ptr<TraceFile> trace_file;  // opened by the checks, closed when the run is over
    IoTraceFilter trace_filter;
    std::optional<VcdSetup> vcd;
    std::vector<bool> strip_signals;
    CalendarTime rtc_start;
};

// Returns false in each case, so that a check can print its message and fail in one statement.
bool fail(const std::string& message)
{
    std::cerr << "ev40: " << message << "\n";
    return false;
}

// Converts the two photos for the four picture slots: the first replaces the tree, the second
// the other sample, each at full size and as a miniature.
bool convert_photos(const std::vector<std::string>& photos, CheckedOptions& out)
{
    if (photos.empty()) return true;
    if (photos.size() != 2) return fail("--photos takes two pictures, FIRST and SECOND");
    try {
        // One picture is added per slot, in the order of picture_slots(), so a picture's place in
        // the list tells its slot.
        for (const PictureSlot& slot : picture_slots()) {
            const std::string& photo = slot.name == std::string("ARBOL") || slot.name == std::string("MINIARBOL")
                                           ? photos[0] : photos[1];
            out.pictures.push_back(photo_to_bmp(photo, int(slot.width), int(slot.height)));
        }
    } catch (const ImageFileError& e) {
        return fail(e.what());
    }
    return true;
}

// The files the run reads: none of its outputs may be one of them.
std::vector<std::string> run_inputs(const RunOptions& o, const CheckedOptions& out)
{
    std::vector<std::string> inputs{o.image};
    for (const std::string* file : {&o.script, &o.load_state, &o.replay_inputs})
        if (!file->empty()) inputs.push_back(*file);
    inputs.insert(inputs.end(), o.photos.begin(), o.photos.end());
    // With --photos the four sample files are not read, so they are not listed and an output may
    // replace them. Otherwise each slot stands for a file, such as ARBOL.bmp in the pictures
    // directory.
    if (o.photos.empty()) {
        const std::string dir = o.pictures_dir.empty() ? default_pictures_dir() : o.pictures_dir;
        for (const PictureSlot& slot : picture_slots()) inputs.push_back(dir + "/" + slot.name + ".bmp");
    }
    // The pictures a script compares the screen with are read during the run, so an output must
    // not overwrite them. This needs the script loaded already.
    for (const StylusCommand& c : out.script)
        if (c.kind == StylusCommand::Kind::ExpectScreen) inputs.push_back(ScriptPlayer::golden_path(o.script, c.text));
    if (!o.eeprom.empty()) inputs.push_back(o.eeprom);  // last: an output too
    return inputs;
}

// An output is checked now, not when its moment comes: a file that can be written there, and
// none of the run's inputs. `option` is the option with its argument, as the user wrote it.
bool check_output(const std::string& option, const std::string& file, const std::string& what,
                  const std::vector<std::string>& inputs)
{
    try {
        // The comparison comes before the test for writing, so a file that is also an input is
        // reported as that.
        for (const std::string& input : inputs) check_not_same_file(input, file);
        check_output_file(file, what);
    } catch (const UserFileError& e) {
        return fail(option + ": " + e.reason());
    }
    return true;
}

// The EEPROM's file is an input and an output: a file of the part's size, or a new one, and
// none of the run's other inputs (all but the last, itself).
bool check_eeprom(const std::string& option, const std::string& file, const std::vector<std::string>& inputs)
{
    try {
        // Leaves out the last input, where run_inputs() puts the EEPROM's own file, which would
        // otherwise clash with itself: of three inputs, 0 and 1 are compared. Writing i + 1 on the
        // left also avoids the wraparound of size() - 1 on an empty list.
        for (size_t i = 0; i + 1 < inputs.size(); ++i) check_not_same_file(inputs[i], file);
        EepromFile::check(file, board_eeprom());
    } catch (const UserFileError& e) {
        return fail(option + ": " + e.reason());
    }
    return true;
}

// Needs what check() has put in `out` before: the script, the snapshots, the states and UART1's
// file. The EEPROM's file is among the inputs, so the other outputs checked here may not name it
// either.
bool check_outputs(const RunOptions& o, const CheckedOptions& out)
{
    const std::vector<std::string> inputs = run_inputs(o, out);
    // Gives the option as typed, for the messages: --record "a.gif".
    const auto quoted_option = [](const std::string& option, const std::string& argument) {
        return option + " \"" + argument + "\"";
    };
    if (!o.record.empty() && !check_output(quoted_option("--record", o.record), o.record, "GIF", inputs)) return false;
    for (const std::string& file : o.profiles) {
        const std::string option = quoted_option("--profile", file);
        if (!profile_format(file)) return fail(option + ": expected a file name " + kProfileNames);
        if (!check_output(option, file, "profile", inputs)) return false;
    }
    // check() adds one snapshot per --snapshot-at, in order, so index i finds both the parsed file
    // and the user's own text for the message. The states below pair up the same way.
    for (size_t i = 0; i < out.setup.snapshots.size(); ++i)
        if (!check_output(quoted_option("--snapshot-at", o.snapshot_at[i]), out.setup.snapshots[i].file, "picture",
                          inputs))
            return false;
    for (size_t i = 0; i < out.setup.states.size(); ++i)
        if (!check_output(quoted_option("--save-state-at", o.save_state_at[i]), out.setup.states[i].file, "state",
                          inputs))
            return false;
    if (!o.trace_io.empty() && !check_output(quoted_option("--trace-io", o.trace_io), o.trace_io, "trace", inputs))
        return false;
    if (!o.record_inputs.empty() &&
        !check_output(quoted_option("--record-inputs", o.record_inputs), o.record_inputs, "input log", inputs))
        return false;
    if (!o.vcd.file.empty() && !check_output(quoted_option("--vcd", o.vcd.file), o.vcd.file, "value-change dump", inputs))
        return false;
    if (!o.audio.empty()) {
        const std::string option = quoted_option("--audio", o.audio);
        if (!has_extension(o.audio, ".wav")) return fail(option + ": expected a file name ending in .wav");
        if (!check_output(option, o.audio, "WAV file", inputs)) return false;
    }
    if (!o.eeprom.empty() && !check_eeprom(quoted_option("--eeprom", o.eeprom), o.eeprom, inputs)) return false;
    // The file name is set only when --serial1 is none of its keywords; for none, stdio and pty it
    // is empty and nothing is checked.
    if (!out.setup.serial1.file.empty() &&
        !check_output(quoted_option("--serial1", o.serial1), out.setup.serial1.file, "UART1 file", inputs))
        return false;
    if (!o.coverage.empty()) {
        const std::string option = quoted_option("--coverage", o.coverage);
        if (!has_extension(o.coverage, ".info")) return fail(option + ": expected a file name ending in .info (an lcov tracefile)");
        if (!check_output(option, o.coverage, "coverage tracefile", inputs)) return false;
    }
    if (const std::string problem = script_files_problem(out.script, o.script, false); !problem.empty())
        return fail(problem);
    // The tour's pictures and the window's screenshots go into --out, made when needed.
    std::error_code error;
    // A directory that does not exist yet passes, since it can be made later; what fails is a name
    // already taken by something else. The error_code forms keep a path that cannot be examined
    // from throwing here.
    if ((o.tour || out.window) && std::filesystem::exists(o.out_dir, error) &&
        !std::filesystem::is_directory(o.out_dir, error))
        return fail("--out \"" + o.out_dir + "\": not a directory");
    return true;
}

bool check_timeout(double seconds)
{
    // isfinite() turns away infinity and NaN. 0 is let through and means no timeout.
    if (std::isfinite(seconds) && seconds >= 0 && seconds <= Clock::kMaxRequestSeconds) return true;
    char text[32];
    // to_chars() gives the shortest text that reads back as the same number, so 0.5 is not shown
    // as 0.500000. It writes no terminator, hence the one character held back from the buffer for
    // it.
    const std::to_chars_result shortest = std::to_chars(text, text + sizeof text - 1, seconds);
    *shortest.ptr = '\0';
    return fail(std::string("--timeout ") + text + ": expected 0 (never) or virtual seconds up to " +
                std::to_string(int(Clock::kMaxRequestSeconds)));
}

// A replay feeds the board all its inputs: nothing else drives it.
bool check_replay(const RunOptions& o, CheckedOptions& out)
{
    if (o.replay_inputs.empty()) return true;
    if (!o.record_inputs.empty()) return fail("--replay-inputs and --record-inputs exclude each other");
    if (!o.script.empty() || o.tour) return fail("--replay-inputs excludes --script and --tour");
    // A port of 0 or more means that --gdb was given; a negative one means that it was not.
    if (o.gdb_port >= 0) return fail("--replay-inputs excludes --gdb: the debugger's writes are in the log");
    try {
        out.replay = load_input_log(o.replay_inputs);
    } catch (const InputLogError& e) {
        return fail(std::string("bad input log: ") + e.what());
    }
    return true;
}

// The RTC's start: the option's, or the one the input log replayed names.
bool check_rtc_start(const RunOptions& o, CheckedOptions& out)
{
    // The log names a start only if its first event is one; a log without it leaves the choice to
    // --rtc-start. check_replay() must have loaded the log before this.
    const bool logged = !out.replay.events.empty() && out.replay.events.front().kind == InputEvent::Kind::RtcStart;
    if (logged && !o.rtc_start.empty())
        return fail("--rtc-start: the input log " + o.replay_inputs + " names the RTC's start (" +
                    out.replay.events.front().bytes + "), which its replay takes");
    // The logged start goes to out.rtc_start alone; the setup's text below is written for a start
    // that came from the option.
    if (logged) return parse_calendar_time(out.replay.events.front().bytes, out.rtc_start);
    if (o.rtc_start.empty()) return true;
    const std::string expected = "--rtc-start \"" + o.rtc_start + "\": expected now or a moment of 2000 to 2099 as "
                                 "YYYY-MM-DDTHH:MM:SS";
    if (o.rtc_start == "now") {
        const std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        // tm counts years from 1900 and months from 0, so March 2025 arrives as 125 and 2. A leap
        // second can arrive as 60, which is brought down to 59.
        out.rtc_start = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                         std::min(local.tm_sec, 59)};
        if (!valid_calendar_time(out.rtc_start)) return fail(expected + "; this computer's clock is outside them");
    } else if (!parse_calendar_time(o.rtc_start, out.rtc_start)) {
        return fail(expected);
    }
    // By now "now" has become a fixed moment, so the setup gets the date and time themselves and
    // not the word.
    out.setup.rtc_start = format_calendar_time(out.rtc_start);
    return true;
}

// UART1: none, the terminal (unless UART0 has it), a pty, or a file to write.
bool check_serial1(const RunOptions& o, CheckedOptions& out)
{
    using Kind = Serial1::Kind;
    const std::string& v = o.serial1;
    Serial1& s = out.setup.serial1;
    // Whatever is not one of the three keywords is a file name, so a file called pty has to be
    // given as ./pty. The empty text lands here too and is turned away below.
    s.kind = v == "none" ? Kind::None : v == "stdio" ? Kind::Stdio : v == "pty" ? Kind::Pty : Kind::File;
    // Both lines would read and write the same terminal. UART0's choice must be in the setup
    // before this runs.
    if (s.kind == Kind::Stdio && out.setup.serial == Serial::Stdio)
        return fail("--serial1 stdio: UART0 has the terminal (--serial stdio); give it --serial pty or none");
    if (s.kind != Kind::File) return true;
    if (v.empty()) return fail("--serial1: expected none, stdio, pty or a file to write UART1's bytes to");
    s.file = v;  // checked with the other outputs
    return true;
}

// The trace's blocks and start first; the file is made last, once nothing else can fail.
bool check_trace(const RunOptions& o, CheckedOptions& out)
{
    if (o.trace_io.empty()) return true;
    // Without --trace-io-only the filter keeps its default blocks, and without --trace-io-from its
    // default start.
    if (!o.trace_io_only.empty()) {
        try {
            out.trace_filter.blocks = parse_trace_blocks(o.trace_io_only);
        } catch (const std::invalid_argument& e) {
            return fail("--trace-io-only \"" + o.trace_io_only + "\": " + e.what());
        }
    }
    if (!o.trace_io_from.empty()) {
        const std::optional<uint64_t> ps = parse_virtual_time(o.trace_io_from);
        if (!ps) return fail("--trace-io-from \"" + o.trace_io_from + "\": expected a virtual time in seconds (or with ms)");
        out.trace_filter.from_ps = *ps;
    }
    return true;
}

// Makes the trace file, with the limit turned from MiB into bytes: 64 becomes 67108864. check()
// calls it last, so that a run refused for another option does not touch an earlier trace.
bool open_trace(const RunOptions& o, CheckedOptions& out)
{
    if (o.trace_io.empty()) return true;
    try {
        out.trace_file = std::make_unique<TraceFile>(o.trace_io, o.trace_io_limit_mib << 20);
    } catch (const UserFileError& e) {
        return fail("--trace-io \"" + o.trace_io + "\": " + e.reason());
    }
    return true;
}

// Reads the choice of signals for the window's strip. Left out, the list stays empty.
bool check_strip(const RunOptions& o, CheckedOptions& out)
{
    if (o.strip_signals.empty()) return true;
    try {
        out.strip_signals = parse_signal_selection(o.strip_signals);
    } catch (const std::invalid_argument& e) {
        return fail("--strip-signals \"" + o.strip_signals + "\": " + e.what());
    }
    return true;
}

bool check_vcd(const RunOptions& o, CheckedOptions& out)
{
    // The strip's signals are checked here whether or not --vcd is given, so this comes before the
    // early return.
    if (!check_strip(o, out)) return false;
    if (o.vcd.file.empty()) return true;
    out.vcd = check_vcd_options(o.vcd);
    // An empty result means that the options were refused. It must not go on as if --vcd had been
    // left out, which is also an empty out.vcd.
    return out.vcd.has_value();
}

// Gives null when no --vcd was asked for. The recording refers to the board, so the caller must
// let go of it before the board.
std::unique_ptr<VcdRecording> start_vcd(Board& board, const CheckedOptions& checked)
{
    return checked.vcd ? std::make_unique<VcdRecording>(board, *checked.vcd) : nullptr;
}

// Gives null when there is no trace file. The trace writes to the stream that `checked` owns, so
// it must be gone before close_trace() closes the file; both callers hold it as a local, which
// ends as they return.
std::unique_ptr<IoTrace> start_trace(Board& board, const CheckedOptions& checked)
{
    if (!checked.trace_file) return nullptr;
    auto trace = std::make_unique<IoTrace>(board, checked.trace_file->stream(), checked.trace_filter);
    trace->set_on(true);
    return trace;
}

// After the run, its trace gone: a trace that could not be written fails the run; one cut at
// its limit is said so.
int close_trace(CheckedOptions& checked, int status)
{
    if (!checked.trace_file) return status;
    TraceFile& trace = *checked.trace_file;
    // An empty text means that the file was written and closed well.
    const std::string problem = trace.close();
    if (!problem.empty()) {
        fail("--trace-io \"" + trace.path() + "\": " + problem);
        // Replaces the status even of a run that ended well, since the trace asked for is not
        // whole. A trace cut at its limit, below, warns and leaves the status alone.
        return kUsageError;
    }
    if (trace.cut())
        std::cerr << "ev40: warning: --trace-io \"" << trace.path() << "\": the trace ends at its limit of "
                  << (trace.limit() >> 20) << " MiB, after its last whole line (--trace-io-limit MIB raises it)\n";
    return status;
}

bool check_semihosting_root(const std::string& root)
{
    std::error_code error;
    // An empty root means that the option was not given. A path that is missing or cannot be
    // examined counts as not a directory, without an exception.
    if (root.empty() || std::filesystem::is_directory(root, error)) return true;
    return fail("--semihosting-root \"" + root + "\": not a directory");
}

// The order matters, since later checks read what earlier ones put in `out`: the serial choice
// before check_serial1(), the replay before check_rtc_start(), and the script, snapshots and
// states before check_outputs(). A new check that needs a field must come after the line that sets
// it. The first failure ends the checks, so one problem is reported at a time.
bool check(const RunOptions& o, CheckedOptions& out)
{
    if (o.headless && o.window) return fail("--headless and --window exclude each other");
    if (o.serial_wait && o.serial != "pty") return fail("--serial-wait needs --serial pty");
    if (!check_timeout(o.timeout_seconds)) return false;
    if (!check_semihosting_root(o.semihosting_root)) return false;
    try {
        // Looked at before the board is built, so a missing or oversized image is reported ahead
        // of the slower steps.
        check_input_file(o.image, "firmware image", kMaxImageFileBytes);
    } catch (const UserFileError& e) {
        return fail(std::string("cannot load: ") + e.what());
    }
    // A window asked for by name must work or the run is refused; without --window, a missing
    // display just leads to a headless run below.
    if (o.window) {
        const std::string why = window_unavailable();
        if (!why.empty()) return fail("--window: " + why + "; run with --headless, or name a display that works");
    }
    if (o.serve && !is_ip_literal(o.serve_bind))
        return fail("--bind \"" + o.serve_bind + "\": expected an IP address, such as 127.0.0.1, 0.0.0.0 or ::1");
    // No options on a machine with a display gives a window; --gdb alone gives none, and --gdb
    // with --window gives both. --serve rules the window out in each case.
    out.window = !o.serve && (o.window || (!o.headless && o.gdb_port < 0 && window_unavailable().empty()));
    // With someone watching, in a window or on the page, the board keeps real time; otherwise it
    // runs as fast as it can. An explicit --speed wins over both.
    const std::string speed_text = o.speed.empty() ? (out.window || o.serve ? "realtime" : "max") : o.speed;
    const std::optional<Speed> speed = parse_speed(speed_text);
    if (!speed) return fail("--speed \"" + o.speed + "\": expected realtime, max or a factor such as 2 or 0.5");
    out.speed = *speed;
    // Served, the page is UART0's terminal.
    out.setup.serial = o.serve             ? Serial::None
                       : o.serial == "pty"  ? Serial::Pty
                       : o.serial == "none" ? Serial::None
                                            : Serial::Stdio;
    out.setup.record = o.record;
    out.setup.record_limit_bytes = o.record_limit_mib << 20;
    out.setup.profiles = o.profiles;
    out.setup.coverage = o.coverage;
    if (!o.record.empty() && !has_extension(o.record, ".gif"))
        return fail("--record \"" + o.record + "\": expected a file name ending in .gif");
    for (const std::string& s : o.snapshot_at) {
        const std::optional<TimedSnapshot> t = parse_timed_snapshot(s);
        if (!t) return fail("--snapshot-at \"" + s + "\": expected TIME:FILE.png, TIME in virtual seconds (or with ms)");
        out.setup.snapshots.push_back(*t);
    }
    for (const std::string& s : o.save_state_at) {
        const std::optional<TimedSnapshot> t = parse_timed_file(s);
        if (!t) return fail("--save-state-at \"" + s + "\": expected TIME:FILE, TIME in virtual seconds (or with ms)");
        out.setup.states.push_back(*t);
    }
    if (!o.load_state.empty()) {
        try {
            // This looks at the file only; the state itself is read once there is a board to load
            // it into.
            check_input_file(o.load_state, "state", kMaxStateFileBytes);
        } catch (const UserFileError& e) {
            return fail(std::string("--load-state: ") + e.what());
        }
    }
    if (o.gdb_port > 0) {
        // Found now, before the run's files are made: a port another program holds.
        try {
            // The probe ends with the try block, so it does not hold the port when start_server()
            // wants it later. Port 0 names no port in particular and is not probed.
            const TcpListener probe(uint16_t(o.gdb_port));
        } catch (const std::runtime_error& e) {
            return fail("--gdb " + std::to_string(o.gdb_port) + ": " + e.what());
        }
    }
    if (!o.script.empty() && o.tour) return fail("--script and --tour exclude each other");
    // Loads the log as well as checking it, and has to come before the RTC's start is settled
    // below.
    if (!check_replay(o, out)) return false;
    if (!o.script.empty()) {
        try {
            out.script = load_stylus_script(o.script);
        } catch (const ScriptError& e) {
            return fail(std::string("bad script: ") + e.what());
        }
    }
    out.setup.record_inputs = o.record_inputs;
    out.setup.loaded_state = o.load_state;
    out.setup.audio = o.audio;
    if (!check_rtc_start(o, out) || !check_serial1(o, out)) return false;
    // From cheap to costly: the photos are converted once the output files are known to be no
    // inputs, and the trace file is made when nothing else is left to fail. The && stops at the
    // first failure, so the later steps then do not run.
    return check_trace(o, out) && check_vcd(o, out) && check_outputs(o, out) && convert_photos(o.photos, out) &&
           open_trace(o, out);
}

// Semihosting's console is ev40's own terminal: its output, error and input streams.
SemihostingConsole terminal_console()
{
    // Stream 2 goes to the error output and any other to the standard output. The flush after each
    // write keeps prompts visible and the two streams in step with each other.
    return {[](int stream, std::string_view bytes) {
                std::FILE* to = stream == 2 ? stderr : stdout;
                std::fwrite(bytes.data(), 1, bytes.size(), to);
                std::fflush(to);
            },
            [] { return std::fgetc(stdin); }};
}

std::unique_ptr<Board> load_board(const RunOptions& o, const CheckedOptions& checked)
{
    BoardOptions board_options;
    board_options.pictures_dir = o.pictures_dir;
    if (!parse_mode(o.start_mode, board_options.start_mode)) {
        fail("unknown start mode \"" + o.start_mode + "\" (svc, irq, fiq, abt, und, usr or sys)");
        return nullptr;
    }
    // Any text but "abort" means Stop here.
    board_options.bus_errors = o.bus_errors == "abort" ? BusErrorPolicy::Abort : BusErrorPolicy::Stop;
    board_options.fast_forward = o.fast_forward;
    board_options.guard = o.guard;
    board_options.pictures = checked.pictures;  // the board keeps them for a reset
    board_options.rtc_start = checked.rtc_start;
    // A millisecond is 1e9 picoseconds, so a bounce of 5 ms becomes 5000000000.
    board_options.button_bounce_ps = uint64_t(o.button_bounce_ms * 1e9);
    try {
        auto board = std::make_unique<Board>(o.image, board_options);
        board->diagnostics().set_sink([](const Report& r) { std::cerr << "ev40: " << r.format() << "\n"; });
        // The board takes ownership of the semihosting, which in turn refers back to the board;
        // neither is used without the other.
        if (o.semihosting) board->set_host_calls(std::make_unique<BoardSemihosting>(*board, terminal_console(), o.semihosting_root));
        // Comes after the board is built from its image, since the state is loaded into an
        // existing board.
        if (!o.load_state.empty()) load_state_file(*board, o.load_state);
        return board;
    } catch (const StateFileError& e) {
        fail(std::string("--load-state: ") + e.what());
    } catch (const LoadError& e) {
        fail(std::string("cannot load: ") + e.what());
    } catch (const std::exception& e) {
        // Stands last, so that errors of the state file and of the image keep their own wording
        // and this takes the rest.
        fail(std::string("cannot start the board: ") + e.what());
    }
    return nullptr;
}

// The options of the server a run starts: the monitor commands' outputs checked against the
// run's inputs, and Ctrl-C heard in every wait.
GdbServerOptions server_options(const RunOptions& o, IoTrace* trace)
{
    // `trace` may be null, when the run has none. The server gets a plain pointer, so the caller
    // has to keep the trace for as long as the server runs.
    GdbServerOptions options{uint16_t(o.gdb_port), o.gdb_wait, trace};
    options.interrupted = [] { return interruption() != 0; };
    return options;
}

std::unique_ptr<GdbServer> start_server(Board& board, Timeline& history, GdbServerOptions options, PanelTools panel,
                                        const std::vector<std::string>& inputs)
{
    // Copied now because `options` is moved into the server, and the message below still needs the
    // port.
    const uint16_t port = options.port;
    std::unique_ptr<GdbServer> server;
    try {
        server = std::make_unique<GdbServer>(board, history, std::move(options), log_to_stderr, std::move(panel));
    } catch (const std::runtime_error& e) {  // the port cannot be had: a bad option
        fail("--gdb " + std::to_string(port) + ": " + e.what());
        return nullptr;
    }
    // The check outlives this call, so it holds its own copy of the inputs. It answers with the
    // reason for a refusal, or with an empty text when the file may be written.
    server->target().set_output_check([inputs](const std::string& path) {
        try {
            for (const std::string& input : inputs) check_not_same_file(input, path);
        } catch (const UserFileError& e) {
            return std::string(e.what());
        }
        return std::string();
    });
    return server;
}

// The debugger drives this run: no window, no stylus, the console on the terminal and its
// standard input on UART0, at the pace --speed asks, so that a debugger can attach to the
// board as it runs. Back from a halt, the pace starts again from where the board is.
int run_debugged(Board& board, const RunOptions& o, CheckedOptions& checked, const std::vector<std::string>& inputs)
{
    constexpr uint64_t kCatchUpPs = Clock::kPicosPerSecond / 10;
    const bool stdio = checked.setup.serial == Serial::Stdio;
    if (stdio) console_to_stdout(board);
    // Closes UART1's file on each way out of this function; while it is null there is nothing to
    // close.
    Serial1File uart1{nullptr, std::fclose};
    try {
        uart1 = uart1_to(board, checked.setup.serial1);
    } catch (const UserFileError& e) {
        fail(e.what());
        return kUsageError;
    }
    std::unique_ptr<ProfileRun> profile;
    if (!o.profiles.empty()) profile = std::make_unique<ProfileRun>(board, o.profiles);
    std::unique_ptr<Coverage> coverage;
    if (!o.coverage.empty()) coverage = std::make_unique<Coverage>(board);
    std::unique_ptr<WavRecorder> sound;
    if (!o.audio.empty()) {
        sound = std::make_unique<WavRecorder>(o.audio);
        // The sink refers to the local `sound`, so it has to be taken off the board before that
        // ends, as is done after the run.
        board.set_sound_sink([&sound](const SoundFrame& frame) { sound->add(frame); });
    }
    const std::unique_ptr<IoTrace> trace = start_trace(board, checked);
    std::unique_ptr<VcdRecording> vcd;
    try {
        vcd = start_vcd(board, checked);
    } catch (const VcdFileError& e) {
        fail(e.what());
        return kUsageError;
    }
    // Starts from the board's own time, which is not zero when a state was loaded.
    Pacer pacer(checked.speed, board.clock().picoseconds());
    StdinSerial input;
    GdbServerOptions options = server_options(o, trace.get());
    options.paced_until = [&] {
        if (stdio) {
            // Takes no more bytes than UART0 has room for, so that the rest of the input waits in
            // `input` or its source.
            for (const char byte : input.take(board_io::uart0_room(board))) board_io::uart0_receive(board, uint8_t(byte));
            flush_console();
        }
        const uint64_t now = board.clock().picoseconds();
        // While the board is halted the host's clock goes on. After a halt of 5 s at real time the
        // target lies 5 s ahead, and the board would race to reach it; beyond a tenth of a second
        // the pace is instead set anew from here. A smaller lag is caught up.
        if (!checked.speed.unpaced() && pacer.target_ps() > now + kCatchUpPs) pacer.set_speed(checked.speed, now);
        return pacer.target_ps();
    };
    // Declared before the server, which refers to it, so it is destroyed after it.
    Timeline history(board);
    const std::unique_ptr<GdbServer> server =
        start_server(board, history, std::move(options), board_io::panel_tools(board), inputs);
    if (!server) return kUsageError;
    const RunResult result = server->run(RunLimits{o.timeout_seconds});
    end_console_line();
    int status = result.exit_code();
    if (profile) {
        // A failed write is reported and spoils the status, but does not return: the coverage and
        // the sound below still get written.
        try {
            profile->finish();
        } catch (const UserFileError& e) {
            fail(e.what());
            status = kUsageError;
        }
    }
    if (coverage) {
        // The lines come from the image the board loaded, so this has to happen while the board
        // exists.
        const std::string text = lcov_tracefile(coverage->finish(), board.image().path());
        try {
            write_file_replacing(o.coverage, std::vector<uint8_t>(text.begin(), text.end()));
        } catch (const UserFileError& e) {
            fail(std::string("--coverage: ") + e.what());
            status = kUsageError;
        }
    }
    if (sound) {
        // No frame may reach the recorder once it is being finished, nor after this function has
        // ended.
        board.set_sound_sink({});
        try {
            sound->finish();
        } catch (const ImageFileError& e) {
            fail(e.what());
            status = kUsageError;
        }
    }
    // An interruption takes the place of the server's message but leaves the status as it stands.
    if (interruption())
        std::cerr << "ev40: interrupted by " << interruption_name() << " at " << board.where() << "\n";
    else
        std::cerr << "ev40: " << result.message << "\n";
    return status;
}

std::string progress_prefix(Session& session, std::chrono::steady_clock::time_point start)
{
    const double virt = session.board().clock().seconds();
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char buf[96];
    std::snprintf(buf, sizeof buf, "[virtual %6.1f s, host %5.1f s, %7s] ", virt, host, format_ratio(virt, host).c_str());
    return buf;
}

// A replay of a log of another start is refused as a state of another image is.
bool check_replay_origin(const RunOptions& o, const CheckedOptions& checked, Board& board)
{
    if (o.replay_inputs.empty()) return true;
    const std::string mismatch = origin_mismatch(checked.replay.origin, board, o.load_state);
    // A mismatch goes on to fail(), whose false is the answer; an empty one is true at once.
    return mismatch.empty() || fail("bad input log: " + o.replay_inputs + ": " + mismatch);
}

// The run with its session: a stylus driver (a script, the tour, a replay) or the window, a
// debugger taking the steps if one is asked for.
int run_session(std::unique_ptr<Board> board, const RunOptions& options, CheckedOptions& checked,
                const std::vector<std::string>& inputs)
{
    const bool tour = options.tour;
    // If the directory cannot be made this throws, and run_board() reports it as a fault of --out.
    if (tour) std::filesystem::create_directories(options.out_dir);
    // The context takes the board over. The trace, the recording and the debugger are declared
    // after it because they refer to its board: locals end in reverse order, so they go first.
    RunContext context(std::move(board), checked.setup);
    const std::unique_ptr<IoTrace> trace = start_trace(context.board(), checked);
    const std::unique_ptr<VcdRecording> vcd = start_vcd(context.board(), checked);
    std::unique_ptr<GdbServer> debugger;
    if (options.gdb_port >= 0) {
        debugger = start_server(context.board(), context.history(), server_options(options, trace.get()),
                                context.session().panel_tools(), inputs);
        if (!debugger) return kUsageError;
        // From here the session's steps go through the debugger, which can halt the board within
        // one. The lambda refers to the local `debugger`, so it is good for the length of this
        // function.
        context.session().set_stepper([&debugger](uint64_t ps) { return debugger->run_until_picoseconds(ps); });
        // Lets the recorder see what the debugger writes, so that a replay, which excludes --gdb,
        // gets those writes from the log.
        if (InputRecorder* recorder = context.input_recorder()) recorder->watch(debugger->target());
    }
    if (PtySerial* pty = context.pty1())
        std::cout << "ev40: UART1 is on " << pty->path() << " (e.g. screen " << pty->path() << " 115200)\n"
                  << std::flush;
    if (PtySerial* pty = context.pty()) {
        std::cout << "ev40: UART0 is on " << pty->path() << " (115200 8N1; e.g. screen " << pty->path()
                  << " or socat -,raw,echo=0 " << pty->path() << ")\n" << std::flush;
        if (options.serial_wait) {
            std::cout << "ev40: waiting for a terminal to open " << pty->path() << "\n" << std::flush;
            // Ctrl-C ends the wait too; otherwise a terminal that is not opened would hold the run
            // here.
            pty->wait_for_terminal([] { return interruption() != 0; });
        }
    }
    // At most one of the three applies, since check() refuses a script with the tour and a replay
    // with either. With none of them the board runs without a driver.
    if (tour) {
        const auto start = std::chrono::steady_clock::now();
        Session& session = context.session();
        context.start_tour(options.out_dir, [&session, start](const std::string& line) {
            std::cout << progress_prefix(session, start) << line << "\n" << std::flush;
        });
    } else if (!options.script.empty()) {
        // Moves the script out of `checked`, so anything that needs it, such as the list of
        // inputs, must be worked out before.
        context.set_driver(std::make_unique<ScriptPlayer>(std::move(checked.script), options.script,
                                                          ScriptPlayerOptions{options.out_dir, false}));
    } else if (!options.replay_inputs.empty()) {
        context.set_driver(std::make_unique<InputReplayer>(std::move(checked.replay.events), options.replay_inputs,
                                                           context.session()));
    }
    if (options.serve) {
        context.board().expect_outside_inputs();  // the page's viewers
        ServeOptions served;
        served.address = ServedAddress{options.serve_bind, uint16_t(options.serve_port)};
        served.speed = checked.speed;
        served.timeout_seconds = options.timeout_seconds;
        return run_served(context, served);
    }
    if (checked.window) {
        WindowOptions w;
        w.scale = options.scale;
        w.speed = checked.speed;
        w.screenshot_dir = options.out_dir;
        w.timeout_seconds = options.timeout_seconds;
        w.strip_signals = checked.strip_signals;
        return run_window(context, w);
    }
    HeadlessLimits limits;
    limits.speed = checked.speed;
    // The user's timeout comes first; without one the tour gets 600 virtual seconds and other runs
    // get 0, which is no limit.
    limits.timeout_seconds = options.timeout_seconds > 0 ? options.timeout_seconds : tour ? kTourTimeoutSeconds : 0;
    // A script or a replay ends the run when it is through; this limit is left off for the tour.
    limits.stop_when_driver_done = !tour;
    return run_headless(context, limits);
}

// The EEPROM's file, for a board just loaded: the file's contents, unless a state was loaded.
bool keep_eeprom(const RunOptions& o, Board& board, std::unique_ptr<EepromFile>& file)
{
    if (o.eeprom.empty()) return true;
    try {
        // The last argument says that a state was loaded, whose EEPROM contents then stand. The
        // state must therefore be in the board before this is called, as load_board() sees to.
        file = std::make_unique<EepromFile>(o.eeprom, board.devices().eeprom(), !o.load_state.empty());
    } catch (const UserFileError& e) {
        return fail("--eeprom \"" + o.eeprom + "\": " + e.reason());
    }
    return true;
}

// A run whose EEPROM file could not be written the last time its contents changed fails.
int with_eeprom(const RunOptions& o, const std::unique_ptr<EepromFile>& file, int status)
{
    // Without --eeprom, or with its last write done, the run's own status passes through.
    if (!file || file->failure().empty()) return status;
    fail("--eeprom \"" + o.eeprom + "\": the last contents could not be written (" + file->failure() +
         "); the file keeps an earlier write cycle's contents, or those the run began with");
    return kUsageError;
}

// Declared here because run_command() calls it; its body follows in the second unnamed namespace,
// which is the same one.
int run_board(const RunOptions& options, CheckedOptions& checked, std::unique_ptr<Board> board);
}  // namespace

int run_command(const RunOptions& options)
{
    CheckedOptions checked;
    if (!check(options, checked)) return kUsageError;
    std::unique_ptr<EepromFile> eeprom;  // declared first: the board tells it of every change
    std::unique_ptr<Board> board = load_board(options, checked);
    // The order protects the later steps: a null board stops the line before it is dereferenced,
    // and a replay of another start is refused before the EEPROM's file is attached.
    if (!board || !check_replay_origin(options, checked, *board) || !keep_eeprom(options, *board, eeprom))
        return kUsageError;
    // The run is an argument, so it is over before with_eeprom() asks the file whether its last
    // write failed.
    return with_eeprom(options, eeprom, run_board(options, checked, std::move(board)));
}

namespace {
int run_board(const RunOptions& options, CheckedOptions& checked, std::unique_ptr<Board> board)
{
    // The script's symbols can be checked only against a loaded image, which is why this is not
    // among the checks of check().
    if (const std::string problem = script_symbols_problem(checked.script, options.script, board->image()); !problem.empty()) {
        fail("bad script: " + problem);
        return kUsageError;
    }
    // Worked out before run_session() moves the script away, since the script names some of the
    // inputs.
    const std::vector<std::string> inputs = run_inputs(options, checked);
    // From here on Ctrl-C and SIGTERM end the run as its normal end does.
    catch_interruptions();
    // Headless without a stylus the debugger drives the run alone; with one (a script, the
    // tour, the window's mouse), the stylus plays its part in the steps the debugger lets the
    // board take. A recording of the inputs goes the stylus's way too: the session is where
    // the pen and the serial line enter.
    if (options.gdb_port >= 0 && !checked.window && !options.serve && options.script.empty() && !options.tour &&
        options.record_inputs.empty())
        return close_trace(checked, run_debugged(*board, options, checked, inputs));
    // The status a caught exception leaves behind, so the handlers below only have to print their
    // message.
    int status = kUsageError;
    try {
        // If this throws, its trace and its board are already gone when the handler runs, so the
        // trace's file can still be closed below.
        status = run_session(std::move(board), options, checked, inputs);
    } catch (const ImageFileError& e) {  // a picture or recording that cannot be written
        fail(e.what());
    } catch (const UserFileError& e) {  // the input log or a profile, that cannot be written after all
        fail(e.what());
    } catch (const StateFileError& e) {  // a state that cannot be written
        fail(std::string("--save-state-at: ") + e.what());
    } catch (const std::filesystem::filesystem_error& e) {
        fail("--out \"" + options.out_dir + "\": cannot make the directory (" + e.code().message() + ")");
    } catch (const LoadError& e) {  // the image's line table, for --profile
        fail(std::string("--profile: ") + e.what());
    } catch (const WebServerError& e) {  // the address cannot be served
        fail("serve: " + std::string(e.what()));
    } catch (const VcdFileError& e) {
        fail(e.what());
    }
    // Reached after a failure as well, so that the trace of a run that broke off is closed and its
    // own problems are told.
    return close_trace(checked, status);
}
}  // namespace

}  // namespace ev40
