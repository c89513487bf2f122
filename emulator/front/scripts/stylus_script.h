// Stylus scripts: what a headless run does with the touch panel, one command a line.
//
//   tap X Y [HOLD_MS]    press at (X, Y), hold (default 200 ms), release
//   press X Y            pen down at (X, Y) and keep it there
//   move X Y             drag the pressed pen to (X, Y)
//   release              pen up
//   button N press|release   push button N (1..4: EINT4..EINT7 on PG4..PG7) pressed and held, or let go
//   push N [HOLD_MS]     press button N, hold (default 200 ms), release
//   wait MS              let MS milliseconds of virtual time pass
//   wait-console "TEXT" [within MS]
//                        until the console has printed TEXT (\" \\ \n \t inside the quotes)
//   wait-idle [within MS]
//                        until the program polls the pen-down line waiting for a touch
//   snapshot FILE.png    the panel as it is now
//   send "TEXT"          bytes into UART0's receiver, at the line's pace (escapes as above, and \r)
//   # ...                comment, also after a command
//
// Expectations stop the script at the first that does not hold (a default bound of 5 s where
// one waits):
//   expect-console "TEXT" [within MS]   printed since the previous console wait or expectation
//   expect-no-console "TEXT" for MS     not printed during the next MS
//   expect-screen FILE.png [tolerance N]   the panel as the golden picture, at most N pixels off;
//                        FILE is found beside the script
//   expect-pixel X Y LEVEL              grey level 0 (black) .. 15 (white) as the panel shows it
//   expect-region X Y W H LEVEL         every pixel of the rectangle at that level
//   expect-segs CHAR|blank              the character the 7-segment digit shows
//   expect-led PB9|PB10 on|off
//   expect-exit STATUS [within MS]      the run ends with that status; the script's last command
//   expect-exit code N [within MS]      the program ends with its own code N: main's return value,
//                        or the code of a semihosting exit
//   expect-var SYMBOL VALUE             the global SYMBOL of the image holds VALUE (its size from the
//                        symbol table: 1, 2, 4 or 8 bytes; VALUE decimal, negative, or 0x hex)
//   expect-mem ADDR VALUE [MASK]        the word at ADDR (SDRAM or ROM, 4-aligned), under MASK
//
// A script's whole run is bounded in virtual time: an hour unless its first command,
// `within MS`, says otherwise; the waits it names must fit in that, and a run that reaches the
// bound ends as a wait that ran out does.
//
// X is 0..319 and Y 0..239, screen pixels from the top-left corner. A script is checked as a
// whole before the run starts, including that press/move/release/tap fit the pen's state and
// button/push the buttons'.
// A wait for the console or for idleness that has not ended within its bound (a minute of
// virtual time unless given) ends the run: the program is not going there.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ev40 {

struct StylusCommand {
    enum class Kind {
        Tap, Press, Move, Release, Button, Push, Wait, WaitConsole, WaitIdle, Snapshot, Send, Within,
        ExpectConsole, ExpectNoConsole, ExpectScreen, ExpectPixel, ExpectRegion, ExpectSegs, ExpectLed, ExpectExit,
        ExpectVar, ExpectMem
    };
    Kind kind = Kind::Wait;
    int x = 0;
    int y = 0;
    unsigned button = 0;  // Button, Push: 1..4
    bool down = false;    // Button: pressed
    int width = 0;      // ExpectRegion
    int height = 0;
    // ExpectPixel, ExpectRegion: the level; ExpectScreen: the tolerance; ExpectLed: 1 on, 0 off;
    // ExpectExit: the status, or the program's code when `code`
    int value = 0;
    bool code = false;
    // ExpectVar, ExpectMem: the value, as its bits (a negative VALUE in two's complement), and
    // ExpectMem's address and mask
    uint64_t expected = 0;
    bool negative = false;  // ExpectVar: VALUE was written with a minus sign
    uint32_t address = 0;
    uint32_t mask = UINT32_MAX;
    unsigned led = 0;   // ExpectLed: 0 PB9, 1 PB10
    // Tap, Push: hold time; Wait, ExpectNoConsole: duration; WaitConsole, WaitIdle, ExpectConsole,
    // ExpectExit: the bound; Within: the script's whole bound
    uint32_t ms = 0;
    // WaitConsole, ExpectConsole, ExpectNoConsole, Send: the text; Snapshot, ExpectScreen: the
    // file; ExpectSegs: the character, or "" for a blank digit; ExpectVar: the symbol
    std::string text;
    int line = 0;       // where it came from, for messages
};

// "FILE:LINE:COLUMN: what was expected"
class ScriptError : public std::runtime_error {
public:
    ScriptError(const std::string& file, int line, int column, const std::string& message);
    int line() const { return line_; }
    int column() const { return column_; }

private:
    int line_;
    int column_;
};

constexpr uint32_t kDefaultTapHoldMs = 200;
constexpr uint32_t kDefaultWaitBoundMs = 60'000;
constexpr uint32_t kDefaultExpectBoundMs = 5'000;
// A script's whole run, unless `within MS` says otherwise; at most what --timeout takes.
constexpr uint32_t kDefaultScriptBoundMs = 3'600'000;
constexpr uint32_t kMaxScriptBoundMs = 1'000'000'000;
// The exit statuses a run can end with (RunResult::exit_code).
constexpr int kMaxRunStatus = 11;
// Hours of commands fit in far less; a larger file is refused before it is read.
constexpr uint64_t kMaxScriptBytes = 4ull << 20;

// A UTF-8 byte-order mark at the start is taken as an editor's, not as text.
std::vector<StylusCommand> parse_stylus_script(const std::string& text, const std::string& file);
// The bound of the script's whole run: its `within`, or kDefaultScriptBoundMs.
uint32_t script_bound_ms(const std::vector<StylusCommand>& commands);
// Reads and parses a file; a file that cannot be read is a ScriptError at line 0.
std::vector<StylusCommand> load_stylus_script(const std::string& path);

}  // namespace ev40
