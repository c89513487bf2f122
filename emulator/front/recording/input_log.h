// The inputs a run took from outside, each at the virtual cycle it entered the board: what
// `--record-inputs` writes and `--replay-inputs` feeds back. A text file, one event a line
// after a header line, so that it can be read and edited:
//
//   ev40-inputs 1
//   # comments, also after an event
//   image SHA256                 where the run started, before the first event: the image
//   pictures SHA256              file's SHA-256, that of the four pictures' SHA-256s in slot
//   from main | from state SHA256      order, and main or the save state file it began from
//   CYCLE press X Y              the pen down at screen pixel (X, Y)
//   CYCLE move X Y               the pressed pen dragged there
//   CYCLE release                the pen lifted
//   CYCLE serial "TEXT"          bytes into UART0's receiver (\" \\ \n \r \t \xNN inside)
//   CYCLE memory ADDRESS HEX at PC      the debugger wrote these bytes there
//   CYCLE register NAME VALUE at PC     the debugger wrote a register (r0..r12, sp, lr, pc, cpsr)
//   CYCLE reset at PC            the debugger reset the board (it halts at main again)
//   CYCLE end                    the run ended here
//
// A cycle is the board's MCLK cycle count since power-on at which the instruction at the PC
// starts; events come in the order of their cycles. The debugger's events name the PC the core
// was halted at, as the debugger halts between any two instructions. A log written by hand
// may leave out the lines of where the run started: what it leaves out is not checked.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ev40 {

struct InputEvent {
    enum class Kind { Press, Move, Release, Serial, Memory, Register, Reset, End };
    Kind kind = Kind::End;
    uint64_t cycle = 0;
    int x = 0, y = 0;       // Press, Move
    std::string bytes;      // Serial: the bytes sent in; Memory: the bytes written
    uint32_t address = 0;   // Memory: where; Register: GDB's number (0-15, 25 the CPSR)
    uint32_t value = 0;     // Register
    uint32_t pc = 0;        // the debugger's events: where the core was halted
    int line = 0;           // in the file it was read from, for messages

    bool from_debugger() const { return kind == Kind::Memory || kind == Kind::Register || kind == Kind::Reset; }
};

// Where the recorded run started; "" for what the log does not say.
struct InputLogOrigin {
    std::string image;     // SHA-256, 64 hexadecimal digits
    std::string pictures;  // SHA-256 of the four pictures' SHA-256s
    std::string from;      // "main", or the SHA-256 of the state file loaded
};

struct InputLog {
    InputLogOrigin origin;
    std::vector<InputEvent> events;
};

// "FILE:LINE: what is wrong"; bytes of the file in the message are escaped (\xNN), so that it
// prints whole.
class InputLogError : public std::runtime_error {
public:
    InputLogError(const std::string& file, int line, const std::string& message);
};

inline constexpr const char* kInputLogHeader = "ev40-inputs 1";
// Days of a session at the pen and the terminal fit in far less.
constexpr uint64_t kMaxInputLogBytes = 64ull << 20;

// "press", "serial", ...: the event's word in the file.
const char* input_event_name(InputEvent::Kind kind);
// One line of the file for the event, without its newline.
std::string format_input_event(const InputEvent& event);
// The lines of where the run started, each with its newline; those the origin leaves empty
// are left out.
std::string format_input_log_origin(const InputLogOrigin& origin);
// Checks the whole text; throws InputLogError at the first mistake.
InputLog parse_input_log(const std::string& text, const std::string& file);
// Reads and parses a file; a file that cannot be read is an InputLogError at line 0.
InputLog load_input_log(const std::string& path);

}  // namespace ev40
