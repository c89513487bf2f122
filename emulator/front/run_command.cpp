#include "front/run_command.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "board/io_trace.h"
#include "board/loader.h"
#include "debug/gdb_server.h"
#include "front/board_io.h"
#include "front/exit_status.h"
#include "front/file_extension.h"
#include "front/headless_run.h"
#include "front/pacing.h"
#include "front/panel_window.h"
#include "front/picture_convert.h"
#include "front/png_file.h"
#include "front/profile_files.h"
#include "front/run_context.h"
#include "front/script_player.h"
#include "front/stylus_script.h"
#include "front/user_files.h"

namespace ev40 {

namespace {
// Far more than the 8 MiB of SDRAM an image can fill, with its symbols and debug sections.
constexpr uint64_t kMaxImageBytes = 64ull << 20;
// The tour takes about three virtual minutes; a firmware that never gets there is stopped.
constexpr double kTourTimeoutSeconds = 600;

struct CheckedOptions {
    Speed speed;
    RunSetup setup;
    std::vector<StylusCommand> script;
    bool window = false;
    // Converted photos: ARBOL, PICACHU, MINIARBOL, MINIPICACHU.
    std::vector<std::vector<uint8_t>> pictures;
    // --trace-io: the file, opened by the checks, and what goes into it.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace_file{nullptr, &std::fclose};
    IoTraceFilter trace_filter;
};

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

// A file the run writes goes into a directory that exists: found now, not after the run.
bool check_output_directory(const std::string& file, const std::string& where)
{
    const std::filesystem::path parent = std::filesystem::path(file).parent_path();
    std::error_code error;
    if (parent.empty() || std::filesystem::is_directory(parent, error)) return true;
    return fail(where + ": the directory \"" + parent.string() + "\" does not exist");
}

bool check_profiles(const std::vector<std::string>& profiles)
{
    for (const std::string& file : profiles) {
        const std::string option = "--profile \"" + file + "\"";
        if (!profile_format(file)) return fail(option + ": expected a file name " + kProfileNames);
        if (!check_output_directory(file, option)) return false;
        try {
            check_output_file(file, "profile");
        } catch (const UserFileError& e) {
            return fail(option + ": " + e.reason());
        }
    }
    return true;
}

bool check_outputs(const RunOptions& o, const CheckedOptions& out)
{
    if (!o.record.empty() && !check_output_directory(o.record, "--record \"" + o.record + "\"")) return false;
    if (!check_profiles(o.profiles)) return false;
    for (size_t i = 0; i < out.setup.snapshots.size(); ++i)
        if (!check_output_directory(out.setup.snapshots[i].file, "--snapshot-at \"" + o.snapshot_at[i] + "\""))
            return false;
    if (const std::string problem = script_files_problem(out.script, o.script, false); !problem.empty())
        return fail(problem);
    // The tour's pictures and the window's screenshots go into --out, made when needed.
    std::error_code error;
    if ((o.tour || out.window) && std::filesystem::exists(o.out_dir, error) &&
        !std::filesystem::is_directory(o.out_dir, error))
        return fail("--out \"" + o.out_dir + "\": not a directory");
    return true;
}

bool check_timeout(double seconds)
{
    if (std::isfinite(seconds) && seconds >= 0 && seconds <= Clock::kMaxRequestSeconds) return true;
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return fail(std::string("--timeout ") + text + ": expected 0 (never) or virtual seconds up to " +
                std::to_string(int(Clock::kMaxRequestSeconds)));
}

// The trace's blocks and start first; the file is made last, once nothing else can fail.
bool check_trace(const RunOptions& o, CheckedOptions& out)
{
    if (o.trace_io.empty()) return true;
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

bool open_trace(const RunOptions& o, CheckedOptions& out)
{
    if (o.trace_io.empty()) return true;
    out.trace_file.reset(std::fopen(o.trace_io.c_str(), "w"));
    if (!out.trace_file) return fail("--trace-io \"" + o.trace_io + "\": cannot write (" + std::strerror(errno) + ")");
    std::setvbuf(out.trace_file.get(), nullptr, _IOFBF, 1 << 20);
    return true;
}

// A trace that could not be written in full is said so; the run's own status stands.
void close_trace(const RunOptions& o, CheckedOptions& checked)
{
    if (!checked.trace_file) return;
    const bool failed = std::ferror(checked.trace_file.get()) || std::fclose(checked.trace_file.release()) != 0;
    if (failed) std::cerr << "ev40: --trace-io \"" << o.trace_io << "\": the trace could not be written in full\n";
}

std::unique_ptr<IoTrace> start_trace(Board& board, CheckedOptions& checked)
{
    if (!checked.trace_file) return nullptr;
    auto trace = std::make_unique<IoTrace>(board, checked.trace_file.get(), checked.trace_filter);
    trace->set_on(true);
    return trace;
}

bool check(const RunOptions& o, CheckedOptions& out)
{
    if (o.headless && o.window) return fail("--headless and --window exclude each other");
    if (o.serial_wait && o.serial != "pty") return fail("--serial-wait needs --serial pty");
    if (!check_timeout(o.timeout_seconds)) return false;
    try {
        check_input_file(o.image, "firmware image", kMaxImageBytes);
    } catch (const UserFileError& e) {
        return fail(std::string("cannot load: ") + e.what());
    }
    if (o.window) {
        const std::string why = window_unavailable();
        if (!why.empty()) return fail("--window: " + why + "; run with --headless, or name a display that works");
    }
    out.window = o.window || (!o.headless && o.gdb_port < 0 && window_unavailable().empty());
    const std::string speed_text = o.speed.empty() ? (out.window ? "realtime" : "max") : o.speed;
    const std::optional<Speed> speed = parse_speed(speed_text);
    if (!speed) return fail("--speed \"" + o.speed + "\": expected realtime, max or a factor such as 2 or 0.5");
    out.speed = *speed;
    out.setup.serial = o.serial == "pty" ? Serial::Pty : o.serial == "none" ? Serial::None : Serial::Stdio;
    out.setup.record = o.record;
    out.setup.profiles = o.profiles;
    if (!o.record.empty() && !has_extension(o.record, ".gif"))
        return fail("--record \"" + o.record + "\": expected a file name ending in .gif");
    for (const std::string& s : o.snapshot_at) {
        const std::optional<TimedSnapshot> t = parse_timed_snapshot(s);
        if (!t) return fail("--snapshot-at \"" + s + "\": expected TIME:FILE.png, TIME in virtual seconds (or with ms)");
        out.setup.snapshots.push_back(*t);
    }
    if (!o.script.empty() && o.tour) return fail("--script and --tour exclude each other");
    if (!o.script.empty()) {
        try {
            out.script = load_stylus_script(o.script);
        } catch (const ScriptError& e) {
            return fail(std::string("bad script: ") + e.what());
        }
    }
    return check_trace(o, out) && check_outputs(o, out) && convert_photos(o.photos, out) && open_trace(o, out);
}

std::unique_ptr<Board> load_board(const RunOptions& o, const CheckedOptions& checked)
{
    BoardOptions board_options;
    board_options.pictures_dir = o.pictures_dir;
    if (!parse_mode(o.start_mode, board_options.start_mode)) {
        fail("unknown start mode \"" + o.start_mode + "\" (svc, irq, fiq, abt, und, usr or sys)");
        return nullptr;
    }
    board_options.bus_errors = o.bus_errors == "abort" ? BusErrorPolicy::Abort : BusErrorPolicy::Stop;
    board_options.fast_forward = o.fast_forward;
    board_options.guard = o.guard;
    board_options.pictures = checked.pictures;  // the board keeps them for a reset
    try {
        auto board = std::make_unique<Board>(o.image, board_options);
        board->diagnostics().set_sink([](const Report& r) { std::cerr << "ev40: " << r.format() << "\n"; });
        return board;
    } catch (const LoadError& e) {
        fail(std::string("cannot load: ") + e.what());
    } catch (const std::exception& e) {
        fail(std::string("cannot start the board: ") + e.what());
    }
    return nullptr;
}

// The debugger drives this run: no window, no stylus, the console on the terminal.
int run_debugged(Board& board, const RunOptions& o, CheckedOptions& checked)
{
    if (checked.setup.serial == Serial::Stdio) console_to_stdout(board);
    std::unique_ptr<ProfileRun> profile;
    if (!o.profiles.empty()) profile = std::make_unique<ProfileRun>(board, o.profiles);
    const std::unique_ptr<IoTrace> trace = start_trace(board, checked);
    const RunResult result = run_with_gdb(board, GdbServerOptions{uint16_t(o.gdb_port), o.gdb_wait, trace.get()},
                                          board_io::panel_tools(board), RunLimits{o.timeout_seconds});
    std::fflush(stdout);
    if (profile) profile->finish();
    std::cerr << "ev40: " << result.message << "\n";
    return result.exit_code();
}

std::string progress_prefix(Session& session, std::chrono::steady_clock::time_point start)
{
    const double virt = session.board().clock().seconds();
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char buf[96];
    std::snprintf(buf, sizeof buf, "[virtual %6.1f s, host %5.1f s, %7s] ", virt, host, format_ratio(virt, host).c_str());
    return buf;
}
// With a window, or headless with the stylus of a script or the tour (and a debugger beside).
int run_on(std::unique_ptr<Board> board, const RunOptions& options, CheckedOptions& checked)
{
    const bool tour = options.tour;
    try {
        if (tour) std::filesystem::create_directories(options.out_dir);
        RunContext context(std::move(board), checked.setup);
        const std::unique_ptr<IoTrace> trace = start_trace(context.board(), checked);
        std::unique_ptr<GdbServer> debugger;
        if (options.gdb_port >= 0) {
            Board& running = context.session().board();
            debugger = std::make_unique<GdbServer>(
                running, GdbServerOptions{uint16_t(options.gdb_port), options.gdb_wait, trace.get()}, log_to_stderr,
                board_io::panel_tools(running));
            context.session().set_stepper([&debugger](uint64_t ps) { return debugger->run_until_picoseconds(ps); });
        }
        if (PtySerial* pty = context.pty()) {
            std::cout << "ev40: UART0 is on " << pty->path() << " (115200 8N1; e.g. screen " << pty->path()
                      << " or socat -,raw,echo=0 " << pty->path() << ")\n" << std::flush;
            if (options.serial_wait) {
                std::cout << "ev40: waiting for a terminal to open " << pty->path() << "\n" << std::flush;
                pty->wait_for_terminal();
            }
        }
        if (tour) {
            const auto start = std::chrono::steady_clock::now();
            Session& session = context.session();
            context.start_tour(options.out_dir, [&session, start](const std::string& line) {
                std::cout << progress_prefix(session, start) << line << "\n" << std::flush;
            });
        } else if (!options.script.empty()) {
            context.set_driver(std::make_unique<ScriptPlayer>(std::move(checked.script), options.script,
                                                              ScriptPlayerOptions{options.out_dir, false}));
        }
        if (checked.window) {
            WindowOptions w;
            w.scale = options.scale;
            w.speed = checked.speed;
            w.screenshot_dir = options.out_dir;
            w.timeout_seconds = options.timeout_seconds;
            return run_window(context, w);
        }
        HeadlessLimits limits;
        limits.speed = checked.speed;
        limits.timeout_seconds = options.timeout_seconds > 0 ? options.timeout_seconds : tour ? kTourTimeoutSeconds : 0;
        limits.stop_when_driver_done = !tour;
        return run_headless(context, limits);
    } catch (const ImageFileError& e) {  // a picture or recording that cannot be written
        fail(e.what());
    } catch (const std::filesystem::filesystem_error& e) {
        fail("--out \"" + options.out_dir + "\": cannot make the directory (" + e.code().message() + ")");
    } catch (const UserFileError& e) {  // a profile that cannot be written after all
        fail(std::string("--profile: ") + e.what());
    } catch (const LoadError& e) {  // the image's line table, for --profile
        fail(std::string("--profile: ") + e.what());
    }
    return kUsageError;
}
}  // namespace

int run_command(const RunOptions& options)
{
    CheckedOptions checked;
    if (!check(options, checked)) return kUsageError;
    std::unique_ptr<Board> board = load_board(options, checked);
    if (!board) return kUsageError;
    // Headless without a stylus the debugger drives the run alone; with one (a script, the
    // tour, the window's mouse), the stylus plays its part in the steps the debugger lets the
    // board take.
    if (options.gdb_port >= 0 && !checked.window && options.script.empty() && !options.tour) {
        const int status = run_debugged(*board, options, checked);
        close_trace(options, checked);
        return status;
    }
    const int status = run_on(std::move(board), options, checked);
    close_trace(options, checked);
    return status;
}

}  // namespace ev40
