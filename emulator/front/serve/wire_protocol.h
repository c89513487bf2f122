// The messages between the page and `ev40 serve` on the WebSocket at /ws.
//
// From the page, text messages are JSON objects of at most kMaxTextMessageBytes, each of one
// schema, the type in "t"; a member the schema does not have, a missing one, a wrong type or
// a value out of its range is an error (the connection is closed with the reason):
//   {"t":"pen","action":"press"|"move","x":0..319,"y":0..239}   {"t":"pen","action":"release"}
//   {"t":"serial","text":"..."}        bytes into UART0, each character one byte (U+0000..U+00FF)
//   {"t":"button","number":1..4,"down":true|false}   push button N (PG4..PG7) held or let go
//   {"t":"pause","on":true|false}      {"t":"fast-forward","on":...}   {"t":"rewind","on":...}
//   {"t":"save-state"}                 the board's state comes back as a binary message
//   {"t":"inspect","block":"LCD"}      the registers of a block, refreshed; "" stops them
// A binary message from the page is a state file to load: kLoadStateMessage, then the file's
// bytes (at most kMaxStateFileBytes).
//
// To the page, text messages are JSON objects ("hello", "role", "status", "console",
// "registers", "entered", "notice"; see the encoders below); binary messages begin with a
// kind byte: the frames of panel_frames.h, or kStateMessage and a state file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "front/recording/input_log.h"
#include "front/run/board_io.h"
#include "front/run/status_text.h"
#include "observe/register_view.h"

namespace ev40 {

class WireError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr size_t kMaxTextMessageBytes = 4096;
constexpr size_t kMaxSerialMessageBytes = 1024;
constexpr uint8_t kLoadStateMessage = 1;  // page to board
constexpr uint8_t kStateMessage = 3;      // board to page, beside the frames' kinds

struct ClientMessage {
    enum class Kind { Pen, Serial, Button, Pause, FastForward, Rewind, SaveState, LoadState, Inspect };
    enum class Pen { Press, Move, Release };
    Kind kind = Kind::Pause;
    Pen pen = Pen::Release;
    int x = 0, y = 0;
    unsigned button = 0; // Button: 1..4
    bool on = false;     // Pause, FastForward, Rewind (held); Button (held down)
    std::string bytes;   // Serial: the bytes; LoadState: the state file
    std::string block;   // Inspect: the block's name as the hello lists it, "" for none

    // Whether only the viewer in control may send it (everything but looking at registers).
    bool controls() const { return kind != Kind::Inspect; }
};

// Throws WireError naming what is wrong.
ClientMessage parse_client_message(bool binary, std::string_view message);
// How large a message may grow before it is read whole: the transport stops one past it.
size_t client_message_limit(bool binary);

struct HelloFacts {
    std::string image;                // the image's file name
    std::vector<std::string> blocks;  // the inspector's blocks, in its order
};
std::string encode_hello(const HelloFacts& facts);
// Whether this viewer controls the board, and how many watch it.
std::string encode_role(bool controls, size_t viewers);

struct BoardFacts {
    std::vector<std::string> fields;  // the status line's (status_text.h)
    double seconds = 0;
    std::string state;                // running, paused, fast-forward, rewinding, ended
    bool pen_down = false;
    int pen_x = 0, pen_y = 0;
    uint8_t segs_latch = 0xff;
    char segs_character = ' ';
    bool leds[2] = {false, false};
    bool buttons[board_io::kButtons] = {};  // push buttons 1..4 held
};
std::string encode_status(const BoardFacts& facts);
std::string encode_console(std::string_view bytes);
std::string encode_registers(const std::string& block, const std::vector<RegisterRow>& rows,
                             const std::vector<std::string>& changed);
// An input the board took from this viewer, with the cycle and the virtual time it entered at.
std::string encode_entered(const InputEvent& event, double seconds);
std::string encode_notice(const std::string& text);
std::string encode_state(const std::vector<uint8_t>& file);

}  // namespace ev40
