/*
 * Declares the options of the five subcommands, parses argv and hands the filled option values to
 * the function that carries out the chosen command. CLI11 stores each value straight into the
 * variable its option was bound to, so data flows through the locals of ev40_main and no callbacks
 * are needed. The order matters: options are registered first, then given their check against
 * empty values, then the first word is compared with the command names, and only then is the line
 * parsed. `run` and `serve` share one registration function and one runner and differ by a flag in
 * their options. Command lines that cannot be used end in kUsageError, and exceptions that escape
 * a command end in run_guarded.
 */
#include "front/cli/cli.h"

#include <CLI/CLI.hpp>
#include <chip_addresses.h>

#include <cstdio>
#include <iostream>

#include "front/cli/convert_command.h"
#include "front/cli/exit_status.h"
#include "front/cli/new_command.h"
#include "front/run/run_command.h"
#include "front/scripts/test_command.h"

namespace ev40 {

namespace {
// Shared by `run`, `serve` and `test`. The served text goes into the help of the flag, because the
// commands do not answer the same calls: `test` gives its programs no input. on and root are bound
// by reference, so they must live until the parse is over.
void add_semihosting_options(CLI::App& cmd, bool& on, std::string& root, const std::string& served)
{
    auto* semihosting = cmd.add_flag("--semihosting", on,
                                     "Serve the program's ARM semihosting calls (svc 0x123456, Thumb svc 0xab): " + served +
                                         "; file calls only with --semihosting-root");
    // needs makes the directory without --semihosting a parse error, so a root is never set and
    // then silently unused.
    cmd.add_option("--semihosting-root", root,
                   "With --semihosting: the directory the program's file calls stay in (no absolute names, no .., "
                   "no links followed)")
        ->needs(semihosting);
}

// `ev40 run`'s options; `ev40 serve` takes them but for the window's and the terminal's.
void add_run_options(CLI::App& cmd, RunOptions& run, bool& every_pass, bool served = false)
{
    // A name without dashes makes this a positional argument: the image is given as a bare word,
    // before or after the options.
    cmd.add_option("image", run.image, "Firmware ELF image, e.g. build/firmware/varn.elf")->required();
    // For `serve` these options are not registered at all rather than ignored, so giving one there
    // is a parse error and the fields keep the defaults of RunOptions.
    if (!served) {
        cmd.add_flag("--headless", run.headless, "No window, even if a display is there (the default without one)");
        cmd.add_flag("--window", run.window, "A window (SDL2), or fail; the default when a display can be opened");
    }
    // The default depends on whether there is a window, which is not known while options are
    // registered, so the help states it in words where other options use capture_default_str.
    cmd.add_option("--speed", run.speed,
                   served ? "realtime, max or a factor of real time such as 2 or 0.5 (default: realtime)"
                          : "realtime, max or a factor of real time such as 2 or 0.5 (default: realtime in a window, max headless)");
    // Nothing here interprets the script; the option only stores what was typed. This text is the
    // user's summary of the script language and has to be changed by hand along with it.
    cmd.add_option("--script", run.script,
                   "Stylus script: tap X Y [HOLD_MS], press X Y, move X Y, release, button N press|release, push N "
                   "[HOLD_MS], wait MS, wait-console \"TEXT\" "
                   "[within MS], wait-idle [within MS], snapshot FILE.png, send \"TEXT\", # comments, and the "
                   "expectations expect-console \"TEXT\" [within MS], expect-no-console \"TEXT\" for MS, expect-screen "
                   "FILE.png [tolerance N], expect-pixel X Y LEVEL, expect-region X Y W H LEVEL, expect-segs CHAR|blank, "
                   "expect-led PB9|PB10 on|off, expect-exit STATUS|code N [within MS], expect-var SYMBOL VALUE, "
                   "expect-mem ADDR VALUE [MASK], and within MS first for the whole script (an hour by default); "
                   "checked before the run. Headless, the run ends with it; a wait not over within its bound (60000 ms "
                   "by default) ends it with status 3, an expectation that does not hold with status 1");
    cmd.add_flag("--tour", run.tour,
                 "The built-in tour (make run's choice without a display): calibrate, title page, one round of the album, menu, "
                 "\"SALIR\"; pictures, contact sheet and GIF into --out");
    // capture_default_str copies the field's value into the help at the moment of this call. A
    // default must therefore be in the struct before the options are added; one assigned later
    // would work but the help would show the old one.
    cmd.add_option("--out", run.out_dir, "Directory for the tour's pictures, the window's screenshots and the pictures of a screen that differs "
                   "from its expect-screen")
        ->capture_default_str();
    if (!served) {
        // IsMember refuses other words during the parse, so the code behind it meets only these
        // three. The comparison is exact: "PTY" is refused.
        cmd.add_option("--serial", run.serial,
                       "UART0: stdio (the terminal: what the firmware sends, and standard input on its receive line), "
                       "pty (a pseudo-terminal, path printed) or none. On a pty, what the firmware sends before a "
                       "terminal opens it is lost, as on a real line nobody listens to")
            ->check(CLI::IsMember({"stdio", "pty", "none"}))->capture_default_str();
        // Not tied to --serial with needs, which can only ask whether that option was given, not
        // whether its value is pty.
        cmd.add_flag("--serial-wait", run.serial_wait,
                     "With --serial pty: hold the board until a terminal opens the pty, so that it sees the banner");
    }
    // No IsMember here as on --serial, because a word that is not one of the keywords is a valid
    // value too: the name of a file.
    cmd.add_option("--serial1", run.serial1,
                   "UART1: none (the default), stdio (the terminal, when UART0 is not on it), pty (a pseudo-terminal, "
                   "path printed) or a FILE its bytes are written to")
        ->capture_default_str();
    cmd.add_option("--rtc-start", run.rtc_start,
                   "The real-time clock's calendar at power-on: now (this computer's local time) or "
                   "YYYY-MM-DDTHH:MM:SS from 2000 to 2099 (default: 2000-01-01T00:00:00, so that runs repeat)");
    // Range includes both ends, so 0 and 100 are accepted and 100.5 is refused. The bounds are
    // written as doubles so that fractions such as 2.5 can be given.
    cmd.add_option("--button-bounce", run.button_bounce_ms,
                   "Contact bounce of the push buttons, in virtual milliseconds up to 100: a press or a release chatters "
                   "that long (0, the default: clean edges)")
        ->check(CLI::Range(0.0, 100.0))->capture_default_str();
    // The returned pointer is kept so that --record-limit below can name this option in needs.
    auto* record = cmd.add_option("--record", run.record, "Record the panel at its refresh rate into this GIF file");
    // The upper bound is 2^20 MiB, that is 1048576. Turned into bytes it is 2^40, which needs a
    // 64-bit integer. The default does not count as given, so needs(record) complains only when
    // the user types a limit without --record.
    cmd.add_option("--record-limit", run.record_limit_mib,
                   "With --record: the GIF ends, whole, once it reaches this many MiB; the run goes on, with a warning")
        ->check(CLI::Range(uint64_t(1), uint64_t(1) << 20))->capture_default_str()->needs(record);
    cmd.add_option("--snapshot-at", run.snapshot_at,
                   "TIME:FILE.png, the panel at a virtual time in seconds (or 1500ms), or as the run ends (end:FILE.png); "
                   "may be repeated");
    cmd.add_option("--record-inputs", run.record_inputs,
                   "Write every input from outside into this text file, each at its virtual cycle: the pen (mouse, "
                   "script, tour, monitor pen), the push buttons, bytes into UART0 and UART1, the debugger's writes to "
                   "memory and registers and its resets, the end of the run");
    cmd.add_option("--replay-inputs", run.replay_inputs,
                   "Feed a file of --record-inputs back at the same cycles: the same run again, headless or in a "
                   "window; headless, it ends where the recorded run ended. Checked before the run; excludes --script, "
                   "--tour and --gdb");
    cmd.add_option("--save-state-at", run.save_state_at,
                   "TIME:FILE, a save state of the whole board at a virtual time in seconds (or 1500ms); may be repeated");
    cmd.add_option("--load-state", run.load_state,
                   "Continue from a save state of this image and pictures: the virtual clock comes back with it, so "
                   "--snapshot-at, --save-state-at and --record times are those of the first run, while --timeout "
                   "counts from the loaded moment and a --script starts there");
    // expected(2) makes one picture alone a parse error, so the two pictures are replaced together
    // or not at all.
    cmd.add_option("--photos", run.photos,
                   "Two pictures (PNG or JPEG, any size) in place of the samples: FIRST SECOND; each is scaled, "
                   "cropped and dithered to 16 greys at 320 x 240 and 128 x 96")
        ->expected(2);
    cmd.add_option("--images", run.pictures_dir,
                   "Directory with ARBOL.bmp, PICACHU.bmp, MINIARBOL.bmp and MINIPICACHU.bmp (default: the samples in assets/)");
    if (!served)
        cmd.add_option("--scale", run.scale, "Window: pixels per panel pixel")->check(CLI::Range(1, 8))->capture_default_str();
    // This goes into a bool of its own because the field the run uses, fast_forward, has the
    // opposite sense. ev40_main inverts it after the parse; a caller that forgets to do so makes
    // --exact do nothing.
    cmd.add_flag("--exact", every_pass,
                 "Run every pass of the loops that only wait (polling registers that cannot change yet, the "
                 "calibrated delay loop); by default such passes are skipped, which the program cannot tell");
    cmd.add_flag("--guard", run.guard,
                 "End the run at the first store outside the program's data, frame buffer, stacks and handler table, "
                 "naming the instruction, the address and the function (exit status 10)");
    cmd.add_option("--timeout", run.timeout_seconds,
                   "End the run after this many virtual seconds, up to 1000000 (0: never; the tour stops at 600)")
        ->capture_default_str();
    cmd.add_option("--start-mode", run.start_mode, "Processor mode main starts in: svc, irq, fiq, abt, und, usr, sys")
        ->capture_default_str();
    // Both words are checked here, so a misspelt mode is a bad option before the board starts and
    // not a silent fall back to the default.
    cmd.add_option("--bus-errors", run.bus_errors,
                   "An access nothing answers (unmapped memory, an address of the I/O registers no register answers, a "
                   "write to ROM): stop (end the run with a report) or abort (the core takes a data or prefetch abort)")
        ->check(CLI::IsMember({"stop", "abort"}))->capture_default_str();
    // 0 lies inside the range because it is a request of its own, for a free port, and must not be
    // read as "no debugger". 65535 is the highest TCP port.
    cmd.add_option("--gdb", run.gdb_port,
                   "Serve a GDB debugger (gdb-multiarch: target remote 127.0.0.1:PORT) on this port of 127.0.0.1; 0 picks a free one. "
                   "Headless, nothing touches the panel unless --tour or --script plays the stylus; with --window the mouse does")
        ->check(CLI::Range(0, 65535));
    // Each --profile takes exactly one value and no extra words, so in "--profile a.json varn.elf
    // --headless" the image is not taken for a second profile. TakeAll then keeps the value of
    // every repetition: "--profile a.json --profile b.folded" yields both files, where expected(1)
    // alone would refuse the second.
    cmd.add_option("--profile", run.profiles,
                   "Charge every cycle of the run to its function and source line, with the call graph, into this "
                   "file; its name gives the format: callgrind.out.NAME or NAME.callgrind (callgrind_annotate, "
                   "KCachegrind), NAME.folded (flame graphs), NAME.json (Chrome trace events: Perfetto). May be "
                   "repeated; a summary of the functions with the most cycles ends the run on standard error")
        ->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // needs by name looks the option up at once and throws if it is not there, so this has to come
    // after --gdb is registered. Such an exception arises outside the try around the parse and
    // would end in run_guarded as an internal error.
    cmd.add_flag("--gdb-wait", run.gdb_wait,
                 "With --gdb: hold the board at main until a debugger has attached and continued, however long that "
                 "takes (Ctrl-C ends the wait)")
        ->needs("--gdb");
    // Kept for the three options below, which narrow or bound the trace and are refused without
    // it.
    auto* trace = cmd.add_option("--trace-io", run.trace_io,
                                 "Write every register access of the core, named from the chip description, and the "
                                 "board's events (interrupts, exceptions, DMA, LCD frames, pen, UART bytes, skipped "
                                 "polling passes) into this file, one line each in virtual time");
    cmd.add_option("--trace-io-only", run.trace_io_only,
                   "With --trace-io: only these blocks, comma-separated: lcd, zdma0, zdma1, uart0, uart1, timers, int, "
                   "ports, adc, watchdog, clock_power, ...")
        ->needs(trace);
    cmd.add_option("--trace-io-from", run.trace_io_from,
                   "With --trace-io: start at this virtual time in seconds (or 1500ms)")
        ->needs(trace);
    // The same bounds as --record-limit: from 1 MiB to 2^20 MiB, both included.
    cmd.add_option("--trace-io-limit", run.trace_io_limit_mib,
                   "With --trace-io: the trace ends after its last whole line within this many MiB; the run goes on, "
                   "with a warning")
        ->check(CLI::Range(uint64_t(1), uint64_t(1) << 20))->capture_default_str()->needs(trace);
    // Kept for --vcd-from, --vcd-for and --vcd-signals, which mean nothing without a dump to apply
    // to.
    auto* vcd = cmd.add_option("--vcd", run.vcd.file,
                               "Write the board's signals into this value-change dump (FILE.vcd; GTKWave, PulseView, "
                               "sigrok-cli -I vcd): every port pin, the timers' PWM outputs TOUT0-4, the UARTs' TxD and "
                               "RxD at bit level, nIRQ and nFIQ, each interrupt source's pending bit, the DMA channels' "
                               "busy, the LCD's frame pulse, the 7-segment digit's segments and the LEDs, each change "
                               "at its MCLK cycle (picoseconds of virtual time)");
    cmd.add_option("--vcd-from", run.vcd.from, "With --vcd: start the dump at this virtual time in seconds (or 1500ms)")
        ->needs(vcd);
    cmd.add_option("--vcd-for", run.vcd.length, "With --vcd: end the dump after this much virtual time (or at the run's end)")
        ->needs(vcd);
    cmd.add_option("--vcd-signals", run.vcd.signals,
                   "With --vcd: only these scopes and signals, comma-separated: ports, leds, segs, timers, uart0, uart1, "
                   "intc, dma, lcd, or names such as PE1, TOUT0, TXD0, nIRQ, INT_TIMER0, ZDMA0_BUSY, VFRAME")
        ->needs(vcd);
    // The help takes the default from kDefaultStripSignals, so a change of that constant shows
    // here by itself. The std::string comes first so that each + joins text.
    if (!served)
        cmd.add_option("--strip-signals", run.strip_signals,
                       std::string("Window: the signals of the strip that key L opens, as --vcd-signals takes them "
                                   "(default: ") + kDefaultStripSignals + ")");
    cmd.add_option("--coverage", run.coverage,
                   "Write the program's line coverage into this lcov tracefile (FILE.info; lcov --summary, genhtml): "
                   "every line with instructions and how often it ran, the functions with their entries");
    // Part name and size come from the board's constants, so the help follows them. The size is a
    // number and has to pass through to_string before it can be joined to the text.
    cmd.add_option("--eeprom", run.eeprom,
                   std::string("Keep the board's serial EEPROM (a ") + board_addresses::EEPROM_PART + " on IIC, " +
                       std::to_string(board_addresses::EEPROM_SIZE) +
                       " bytes) in this file: a raw image of it, made erased (0xff) if missing, replaced whole after "
                       "every write cycle, so that a later run finds what the program wrote");
    cmd.add_option("--audio", run.audio,
                   "Write the sound the program sends through IIS into this WAV file (FILE.wav: 16-bit stereo at the "
                   "sample rate it programs)");
    // The served text mentions exit status 11 because here the program's own exit code becomes an
    // outcome of ev40; for `test` the result is a passed or failed script instead.
    add_semihosting_options(cmd, run.semihosting, run.semihosting_root,
                            "console output and input on this terminal, clock, heap, exit with a code (a code other "
                            "than 0 is exit status 11)");
    // The key list and the exit statuses are plain text, not built from the constants in
    // exit_status.h. A status that changes there, or a new one, has to be changed here as well,
    // and in the shorter list of `serve` where it appears.
    cmd.footer(
        "Without --script or --tour a headless run runs the image plainly: its console on standard output, until main "
        "returns, a fault, idle for ever, a reset or --timeout. make run adds --tour when there is no display.\n"
        "Window keys: space pause/resume, F fast-forward, R or Backspace held rewinds, 1-4 hold the push buttons (or "
        "click them under the panel), S saves the panel (320x240 PNG), Shift+S the whole window, "
        "I the register inspector (Tab its next block), L the strip of signals (- and + zoom), "
        "F5 saves a state of the board into --out/window.state, F9 loads it back, Q or Escape quit; the mouse is the stylus.\n"
        "Exit status: 0 main returned (or the script or the tour completed, or the window was closed), 1 the tour "
        "ended before it completed, a script's expectation did not hold or a replay's event did not reach the board, 2 bad "
        "options, a bad script or input log, or a file that cannot be read or written, 3 time-out, 4 bus error, "
        "5 unhandled exception, 6 idle for ever, 7 board reset, 8 emulator error, 9 killed from the debugger, "
        "10 a store outside the program's memory (--guard), 11 the program exited with a code other than 0 (--semihosting). "
        "Ctrl-C or SIGTERM end the run as its normal end does, every file finished, and then ev40 by the signal (a "
        "shell reports 130 or 143).");
}
// An option given an empty value ("--load-state ''") names nothing: refused, not ignored.
void refuse_empty_values(CLI::App& cmd)
{
    // For a validator, the text it returns is the error message, and returning nothing accepts the
    // value. It sees one value at a time, so for options that may be repeated each value is
    // checked.
    const CLI::Validator not_empty(
        [](std::string& value) { return value.empty() ? std::string("an empty value; give one") : std::string(); },
        "");
    // Only options that exist at this moment get the check, so this has to run after all of a
    // command's options are added. Positional arguments are among them: an empty image name is
    // refused too.
    for (CLI::Option* option : cmd.get_options())
        if (option->get_expected_min() > 0) option->check(not_empty);  // flags take no value
}

// A first word that is no command: "ev40 frobnicate" says so, and which there are.
bool unknown_command(int argc, char** argv, const CLI::App& app)
{
    // A missing first word is left to require_subcommand, and one that begins with '-' to the
    // parser, since it may be --help. An empty first word is neither and is reported as unknown.
    if (argc < 2 || argv[1][0] == '-') return false;
    // With an empty filter this returns all registered subcommands. The overload without arguments
    // returns those that were parsed, and before the parse there are none.
    const std::vector<const CLI::App*> commands = app.get_subcommands({});
    std::string names;
    for (size_t i = 0; i < commands.size(); ++i) {
        if (commands[i]->get_name() == argv[1]) return false;
        // Joins the names while searching: nothing before the first, " and " before the last, ", "
        // before the others. The five commands give "run, serve, test, convert and new". If a name
        // matches, the half-built text is simply dropped.
        names += (i == 0 ? "" : i + 1 == commands.size() ? " and " : ", ") + commands[i]->get_name();
    }
    std::cerr << "ev40: unknown command \"" << argv[1] << "\"; the commands are " << names << " (ev40 --help)\n";
    return true;
}

// The options of `ev40 test`. It has its own struct and not RunOptions, since it describes a whole
// set of runs and what to report about them.
void add_test_options(CLI::App& cmd, TestOptions& test)
{
    // Required, so `ev40 test` without a script is a bad command line and not a suite that passes
    // because it is empty.
    cmd.add_option("scripts", test.scripts, "Stylus scripts with expectations, or directories of *.script files")
        ->required();
    cmd.add_option("--image", test.image,
                   "Firmware ELF image for every script, over the one a script names on its first line (# image: FILE)");
    cmd.add_option("--images", test.pictures_dir,
                   "Directory with ARBOL.bmp, PICACHU.bmp, MINIARBOL.bmp and MINIPICACHU.bmp (default: the samples)");
    // The default is the host's number of cores, so the help describes it in words and captures no
    // value. 0 is outside the range: it is no way to ask for the default.
    cmd.add_option("--jobs", test.jobs, "Boards at once (default: one per core)")->check(CLI::Range(1, 256));
    cmd.add_option("--junit", test.junit, "Write the results as JUnit XML into this file");
    cmd.add_flag("--update-golden", test.update_golden,
                 "Write the panel into the golden picture of every expect-screen instead of comparing");
    cmd.add_option("--out", test.out_dir, "Directory for OUT/SCRIPT/NAME.actual.png and NAME.diff.png of a screen "
                                          "that differs from its golden picture")
        ->capture_default_str();
    cmd.add_option("--shard", test.shard,
                   "K/N: run only the K-th of N parts of the scripts (by a hash of each script's path, so adding a "
                   "script moves no other), for CI jobs that split a suite over machines");
    // This bound counts host time, unlike the "within" of a script, so it also ends a script whose
    // virtual clock hardly advances.
    cmd.add_option("--script-timeout", test.script_timeout,
                   "Host seconds a script may take before it fails (0: no limit); its virtual time is bounded by the "
                   "script itself (within MS, an hour by default)")
        ->capture_default_str();
    cmd.add_option("--coverage", test.coverage,
                   "Write the lines all the scripts' runs covered, added up, into this lcov tracefile (FILE.info)");
    // Worded differently from `run`: many boards may run at once here, so none of them gets the
    // terminal's input.
    add_semihosting_options(cmd, test.semihosting, test.semihosting_root,
                            "console output to the scripts' console, no input, clock, heap, exit with a code");
    cmd.footer("Each script runs on a board of its own, as fast as the host allows; one line per script (PASS with its "
               "virtual and host times, or FAIL with where and what), then N passed, M failed. Every script, its "
               "image and its golden pictures (beside the script) are checked before any runs. A script's "
               "# image: FILE is found from the current directory, or else beside the script.\n"
               "Exit status: 0 every script passed, 1 one failed, 2 bad options or files.");
}
}  // namespace

// The option structs and strings are locals here and the App holds references to them, so
// registration, parse and dispatch have to stay in one scope.
int ev40_main(int argc, char** argv)
{
    CLI::App app{"ev40 - emulator of the Embest S3CEV40 board (S3C44B0X, ARM7TDMI, 320 x 240 LCD in 16 greys, touch "
                 "panel, 7-segment digit, UART0) that runs the photo-frame firmware image"};
    // Exactly one subcommand is required. `ev40` alone is therefore an error with status 2, and
    // the dispatch at the end can rely on one command having been parsed.
    app.require_subcommand(1);
    app.footer("Examples:\n  ev40 run build/firmware/varn.elf\n  ev40 run build/firmware/varn.elf --headless --script demo.script\n"
               "  ev40 serve build/firmware/varn.elf --port 8040\n"
               "  ev40 test --image build/firmware/varn.elf --junit results.xml scenarios\n"
               "  ev40 convert holiday.jpg ARBOL.bmp --size 320x240\n  ev40 new blinky\nSee ev40 run --help, ev40 serve --help, "
               "ev40 test --help, ev40 convert --help and ev40 new --help.");

    RunOptions run;
    CLI::App* run_cmd = app.add_subcommand("run", "Run a firmware image (ELF linked at 0x0c100000) on the emulated board");
    bool every_pass = false;
    add_run_options(*run_cmd, run, every_pass);

    // A struct of its own, because both subcommands are registered before it is known which was
    // typed; sharing one would bind two sets of options to the same fields.
    RunOptions serve;
    // No option sets this. It is how run_command tells the two commands apart, as both end up
    // calling it.
    serve.serve = true;
    CLI::App* serve_cmd = app.add_subcommand(
        "serve", "Run a firmware image on the emulated board and show it in a web browser: one page over HTTP and a "
                 "WebSocket");
    bool serve_every_pass = false;
    // The true leaves out --headless, --window, --serial, --serial-wait, --scale and
    // --strip-signals.
    add_run_options(*serve_cmd, serve, serve_every_pass, true);
    serve_cmd->add_option("--port", serve.serve_port, "TCP port of the page (0: a free one, printed)")
        ->check(CLI::Range(0, 65535))->capture_default_str();
    serve_cmd->add_option("--bind", serve.serve_bind,
                          "IP address to serve on; anything but the loopback lets whoever reaches it control the board")
        ->capture_default_str();
    serve_cmd->footer(
        "Open the address printed (http://127.0.0.1:8040/ by default) in a browser: the panel (the pointer is the "
        "stylus), the 7-segment digit, the LEDs, the console (click it and type: the keys go to UART0), the status "
        "line, pause, fast-forward, hold to rewind, save and load states, the panel as PNG, the registers. The first "
        "viewer controls the board, the others watch. Ctrl-C stops.\n"
        "Exit status as for ev40 run: 0 main returned or the server was stopped, 2 bad options or files or an address "
        "that cannot be served, 3 time-out, ...");

    TestOptions test;
    CLI::App* test_cmd = app.add_subcommand("test", "Run stylus scripts with expectations as tests, in parallel");
    add_test_options(*test_cmd, test);

    // The size stays text here; convert_command takes it apart, so its error message can quote
    // what was typed.
    std::string input, output, size;
    CLI::App* convert_cmd = app.add_subcommand(
        "convert", "Convert a photo (PNG or JPEG, any size) into the 4-bit grey BMP the firmware reads");
    convert_cmd->add_option("input", input, "The photo, PNG or JPEG")->required();
    convert_cmd->add_option("output", output, "The BMP file to write")->required();
    convert_cmd->add_option("--size", size, "WIDTHxHEIGHT, the width a multiple of 8: 320x240 or 128x96")->required();

    // An empty project_name means that --name was not given, and new_command then uses the
    // directory's name. This works because an explicit empty --name is refused below.
    std::string project_dir, project_name;
    CLI::App* new_cmd = app.add_subcommand("new", "Make a new program for the board from the SDK's template: a CMake "
                                                  "project with its Makefile, start-up code, scenarios and CI files");
    new_cmd->add_option("directory", project_dir, "The project's directory: new, or empty")->required();
    new_cmd->add_option("--name", project_name, "The program's name (default: the directory's)");

    // A new subcommand has to be added to this list as well, or its options would accept empty
    // values.
    for (CLI::App* cmd : {run_cmd, test_cmd, convert_cmd, serve_cmd, new_cmd}) refuse_empty_values(*cmd);
    // Before the parse, so that a mistyped command gets this one line and not the parser's general
    // message.
    if (unknown_command(argc, argv, app)) return kUsageError;
    // CLI11 also reports --help by throwing a ParseError. app.exit prints the help or the error
    // message and returns 0 only for the former, so asking for help succeeds and everything else
    // becomes status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11's own codes (105 and up) say nothing a user needs: a bad command line is 2.
        return app.exit(e) == 0 ? 0 : kUsageError;
    }
    // Only now are the two flags known. Both structs are completed although just one is used.
    run.fast_forward = !every_pass;
    serve.fast_forward = !serve_every_pass;
    // A subcommand converts to true if it was on the command line. Exactly one was, so the last
    // return needs no test: it must be `convert`.
    if (*run_cmd) return run_command(run);
    if (*serve_cmd) return run_command(serve);
    if (*test_cmd) return test_command(test);
    if (*new_cmd) return new_command(project_dir, project_name);
    return convert_command(input, output, size);
}

// Wraps the whole of ev40_main, registration of the options included. Errors that a command
// expects are reported by the command itself with its own status.
int run_guarded(const std::function<int()>& command)
{
    try {
        return command();
    } catch (const std::exception& e) {
        // Standard output is buffered and standard error is not. Flushing first keeps what was
        // printed before the failure ahead of the error line when both go to the same place.
        std::fflush(stdout);
        std::cerr << "ev40: internal error: " << e.what() << "\n";
    } catch (...) {
        // For thrown values that do not derive from std::exception; there is no message to print.
        std::fflush(stdout);
        std::cerr << "ev40: internal error: an exception of unknown type\n";
    }
    return kInternalError;
}

}  // namespace ev40
