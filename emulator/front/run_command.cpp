/*
 * Takes a run from its options to an exit status. check() validates and parses them into
 * CheckedOptions, load_board() builds the board from both, and run_command() then picks one of
 * three loops: the debugger alone, the window, or headless. The first two stages print their own
 * message and end the run with kUsageError. For the window and headless loops the board moves into
 * a RunContext, which also carries the console, the recording and the stylus driver.
 */
#include "front/run_command.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "board/loader.h"
#include "board/state_file.h"
#include "debug/gdb_server.h"
#include "front/board_io.h"
#include "front/exit_status.h"
#include "front/file_extension.h"
#include "front/headless_run.h"
#include "front/pacing.h"
#include "front/panel_window.h"
#include "front/picture_convert.h"
#include "front/png_file.h"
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
// A state file holds 8 MiB of SDRAM at most, compressed.
constexpr uint64_t kMaxStateBytes = 64ull << 20;

// What check() has parsed, so that later stages need not read the option texts again. It may be
// partly filled when check() fails, and is used only after it succeeds. The script is moved out of
// it when the player is made.
struct CheckedOptions {
    Speed speed;
    RunSetup setup;
    std::vector<StylusCommand> script;
    bool window = false;
    // Converted photos: ARBOL, PICACHU, MINIARBOL, MINIPICACHU.
    std::vector<std::vector<uint8_t>> pictures;
};

// Returns false so that a check can print its message and give up in one statement; callers that
// return something else ignore the value.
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
        // Adds one picture per slot, in the order of picture_slots(), so a position in the list
        // stands for a slot.
        for (const PictureSlot& slot : picture_slots()) {
            // Comparing with a std::string compares the text, even where the name is a plain
            // character pointer. ARBOL and MINIARBOL take the first photo, every other slot the
            // second.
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
    // "clip.gif" has an empty parent, meaning the current directory, and passes; "shots/a.png" is
    // accepted only if "shots" is a directory. The error_code form makes a failed lookup count as
    // no directory instead of throwing.
    const std::filesystem::path parent = std::filesystem::path(file).parent_path();
    std::error_code error;
    if (parent.empty() || std::filesystem::is_directory(parent, error)) return true;
    return fail(where + ": the directory \"" + parent.string() + "\" does not exist");
}

bool check_outputs(const RunOptions& o, const CheckedOptions& out)
{
    if (!o.record.empty() && !check_output_directory(o.record, "--record \"" + o.record + "\"")) return false;
    // check() added one snapshot per option text, in order, so index i finds the text the user
    // typed for the message. The states below pair up in the same way.
    for (size_t i = 0; i < out.setup.snapshots.size(); ++i)
        if (!check_output_directory(out.setup.snapshots[i].file, "--snapshot-at \"" + o.snapshot_at[i] + "\""))
            return false;
    for (size_t i = 0; i < out.setup.states.size(); ++i)
        if (!check_output_directory(out.setup.states[i].file, "--save-state-at \"" + o.save_state_at[i] + "\""))
            return false;
    if (const std::string problem = script_files_problem(out.script, o.script, false); !problem.empty())
        return fail(problem);
    // The tour's pictures and the window's screenshots go into --out, made when needed.
    std::error_code error;
    // A missing --out passes; only an existing path that is something else than a directory is
    // refused. A plain headless run is not checked for it here.
    if ((o.tour || out.window) && std::filesystem::exists(o.out_dir, error) &&
        !std::filesystem::is_directory(o.out_dir, error))
        return fail("--out \"" + o.out_dir + "\": not a directory");
    return true;
}

bool check_timeout(double seconds)
{
    // isfinite turns away NaN and infinity. Zero is let through because it means no limit.
    if (std::isfinite(seconds) && seconds >= 0 && seconds <= Clock::kMaxRequestSeconds) return true;
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return fail(std::string("--timeout ") + text + ": expected 0 (never) or virtual seconds up to " +
                std::to_string(int(Clock::kMaxRequestSeconds)));
}

// Stops at the first problem, which has been printed by then. The order matters in places: the
// default speed needs the window decision, and the output checks need the parsed snapshots, states
// and script.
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
    // A window asked for by name must be possible, or the run is refused; without the option a
    // missing display just leads to a headless run.
    if (o.window) {
        const std::string why = window_unavailable();
        if (!why.empty()) return fail("--window: " + why + "; run with --headless, or name a display that works");
    }
    // With neither --window nor --headless, a working display gives a window, but a GDB port, even
    // 0, keeps the run headless. --window together with a GDB port still opens one.
    out.window = o.window || (!o.headless && o.gdb_port < 0 && window_unavailable().empty());
    // An empty option becomes "realtime" in a window and "max" headless, so this has to follow the
    // choice of the window.
    const std::string speed_text = o.speed.empty() ? (out.window ? "realtime" : "max") : o.speed;
    const std::optional<Speed> speed = parse_speed(speed_text);
    if (!speed) return fail("--speed \"" + o.speed + "\": expected realtime, max or a factor such as 2 or 0.5");
    out.speed = *speed;
    out.setup.serial = o.serial == "pty" ? Serial::Pty : o.serial == "none" ? Serial::None : Serial::Stdio;
    out.setup.record = o.record;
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
            check_input_file(o.load_state, "state", kMaxStateBytes);
        } catch (const UserFileError& e) {
            return fail(std::string("--load-state: ") + e.what());
        }
    }
    if (!o.script.empty() && o.tour) return fail("--script and --tour exclude each other");
    if (!o.script.empty()) {
        try {
            out.script = load_stylus_script(o.script);
        } catch (const ScriptError& e) {
            return fail(std::string("bad script: ") + e.what());
        }
    }
    // The photos come last, so the work of decoding and scaling them is spent only on a run whose
    // other options have passed.
    return check_outputs(o, out) && convert_photos(o.photos, out);
}

// Returns null after printing the reason, so the caller only has to turn null into an exit status.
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
        // Set before the state file is loaded, so that a report raised while loading is printed
        // too.
        board->diagnostics().set_sink([](const Report& r) { std::cerr << "ev40: " << r.format() << "\n"; });
        // The state goes onto a board already built from the image, so --load-state needs the
        // firmware image as well.
        if (!o.load_state.empty()) load_state_file(*board, o.load_state);
        // Handlers are tried in order: the general one stands last, since ahead of the others it
        // would take their errors and lose the more exact message.
        return board;
    } catch (const StateFileError& e) {
        fail(std::string("--load-state: ") + e.what());
    } catch (const LoadError& e) {
        fail(std::string("cannot load: ") + e.what());
    } catch (const std::exception& e) {
        fail(std::string("cannot start the board: ") + e.what());
    }
    return nullptr;
}

// The debugger drives this run: no window, no stylus, the console on the terminal.
int run_debugged(Board& board, const RunOptions& o, const CheckedOptions& checked)
{
    if (checked.setup.serial == Serial::Stdio) console_to_stdout(board);
    const RunResult result = run_with_gdb(board, GdbServerOptions{uint16_t(o.gdb_port), o.gdb_wait},
                                          board_io::panel_tools(board), RunLimits{o.timeout_seconds});
    // The console flushes only at a newline, so an unfinished last line is pushed out here, before
    // the closing message goes to standard error.
    std::fflush(stdout);
    std::cerr << "ev40: " << result.message << "\n";
    return result.exit_code();
}

// Puts both clocks in front of a tour line: 12.5 virtual seconds in 5 host seconds begins
// "[virtual   12.5 s, host   5.0 s, ". The fixed widths keep the lines aligned while the numbers
// grow.
std::string progress_prefix(Session& session, std::chrono::steady_clock::time_point start)
{
    const double virt = session.board().clock().seconds();
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char buf[96];
    std::snprintf(buf, sizeof buf, "[virtual %6.1f s, host %5.1f s, %7s] ", virt, host, format_ratio(virt, host).c_str());
    return buf;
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
    if (options.gdb_port >= 0 && !checked.window && options.script.empty() && !options.tour)
        return run_debugged(*board, options, checked);

    const bool tour = options.tour;
    try {
        // Made before the context exists, so that a directory that cannot be created ends the run
        // before the board takes a step.
        if (tour) std::filesystem::create_directories(options.out_dir);
        // The context owns the board from here on and the local pointer is null; the code below
        // reaches the board through the session.
        RunContext context(std::move(board), checked.setup);
        // Declared after the context and so destroyed before it, while the board it refers to
        // still exists.
        std::unique_ptr<GdbServer> debugger;
        if (options.gdb_port >= 0) {
            Board& running = context.session().board();
            debugger = std::make_unique<GdbServer>(running, GdbServerOptions{uint16_t(options.gdb_port), options.gdb_wait},
                                                   log_to_stderr, board_io::panel_tools(running));
            // Sends the session's steps through the debugger, which can then hold the board. The
            // lambda refers to the local pointer, so the session must not step after this block is
            // left; both loops below return before that.
            context.session().set_stepper([&debugger](uint64_t ps) { return debugger->run_until_picoseconds(ps); });
        }
        if (PtySerial* pty = context.pty()) {
            // The path has to be out, and flushed, before the wait below: the user needs it to
            // open the terminal that ends the wait.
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
            // The start time is copied into the callback, while the session is held by reference;
            // the context owns it and outlives the tour.
            context.start_tour(options.out_dir, [&session, start](const std::string& line) {
                std::cout << progress_prefix(session, start) << line << "\n" << std::flush;
            });
        } else if (!options.script.empty()) {
            // check() has refused a script together with a tour, so at most one driver is set. The
            // player takes the commands, and checked.script is not read again.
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
        // A tour without --timeout gets 600 virtual seconds, a script without one gets 0, and
        // --timeout 30 gives 30 to either.
        limits.timeout_seconds = options.timeout_seconds > 0 ? options.timeout_seconds : tour ? kTourTimeoutSeconds : 0;
        // A script's end may end the run; a tour's driver being done does not by itself.
        limits.stop_when_driver_done = !tour;
        return run_headless(context, limits);
    } catch (const ImageFileError& e) {  // a picture or recording that cannot be written
        fail(e.what());
    } catch (const StateFileError& e) {  // a state that cannot be written
        fail(std::string("--save-state-at: ") + e.what());
    } catch (const std::filesystem::filesystem_error& e) {
        fail("--out \"" + options.out_dir + "\": cannot make the directory (" + e.code().message() + ")");
    }
    // Reached only from the handlers above, since both loops return their own status.
    return kUsageError;
}

}  // namespace ev40
