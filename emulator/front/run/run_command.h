// `ev40 run`: the firmware image on the emulated board, in a window or headless; `ev40 serve`:
// the same run shown in a web page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"
#include "front/run/vcd_recording.h"

namespace ev40 {

struct RunOptions {
    std::string image;
    std::string pictures_dir;          // "" = the sample pictures
    std::vector<std::string> photos;   // FIRST SECOND: PNG or JPEG in place of the samples
    std::string start_mode = "svc";
    std::string serial = "stdio";      // stdio | pty | none
    bool serial_wait = false;          // with pty: hold the board until a terminal opens it
    std::string serial1 = "none";      // UART1: none | stdio | pty | FILE
    std::string rtc_start;             // "" (2000-01-01T00:00:00), now, or YYYY-MM-DDTHH:MM:SS
    double button_bounce_ms = 0;       // the push buttons' contact bounce, 0 = none
    double timeout_seconds = 0;        // virtual seconds, 0 = none
    std::string bus_errors = "stop";
    bool headless = false;
    bool window = false;               // neither: a window when a display can be opened
    std::string speed;                 // "" = realtime in a window, max headless
    std::string script;                // stylus script file
    bool tour = false;                 // the built-in tour (make run's choice headless)
    std::string out_dir = "out";       // the tour's pictures, the window's screenshots
    std::string record;                // GIF of the panel
    std::vector<std::string> snapshot_at;  // T:FILE.png
    std::vector<std::string> save_state_at;  // T:FILE
    std::string load_state;            // a state file to continue from
    int scale = 3;
    bool fast_forward = true;          // skip the passes of loops that only wait
    bool guard = false;                // stop at a store outside the memory the program owns
    int gdb_port = -1;                 // GDB server on 127.0.0.1:PORT; -1 = none, 0 = any free port
    bool gdb_wait = false;             // with the server: halt at main until the debugger continues
    std::string record_inputs;         // input log to write (input_log.h)
    std::string replay_inputs;         // input log to feed back
    std::vector<std::string> profiles; // --profile files, their format by their names
    std::string trace_io;              // peripheral trace file, or ""
    std::string trace_io_only;         // blocks it keeps: "lcd,zdma0"; "" = every block
    std::string trace_io_from;         // virtual time it starts at, as --snapshot-at takes it
    VcdOptions vcd;                    // --vcd and its window and signals
    std::string strip_signals;         // the window's strip (key L): "" = its default
    bool serve = false;                // `ev40 serve`: the board in a web page, neither window nor terminal
    std::string serve_bind = "127.0.0.1";
    int serve_port = 8040;
    std::string coverage;              // lcov tracefile of the run's lines, or ""
    bool semihosting = false;          // serve the program's semihosting calls
    std::string semihosting_root;      // the directory its file calls stay in, or "" for none
    std::string eeprom;                // the serial EEPROM's contents, kept in this file, or ""
    std::string audio;                 // WAV file of the sound IIS sends, or ""
    uint64_t trace_io_limit_mib = 1024;  // where the trace file ends
    uint64_t record_limit_mib = 256;     // where the GIF ends
};

// Runs the image and returns the process exit status; every failure is one clear line on
// standard error, and options are checked (the script included) before anything runs.
int run_command(const RunOptions& options);

}  // namespace ev40
