/*
 * Gives the front ends plain functions over the board's devices, with no state of its own.
 * Functions that bring in something from outside, the pen and the serial line, tell the board so
 * before they touch the device; those that only read do not. panel_tools() wraps the same
 * functions for the debugger, so its pen actions are noted in the same way.
 */
#include "front/run/board_io.h"

#include <algorithm>
#include <cstring>

#include "board/board.h"
#include "devices/lcd_controller.h"
#include "devices/ports.h"
#include "devices/segs_display.h"
#include "devices/touch_panel.h"
#include "devices/uart.h"
#include "front/media/png_file.h"

namespace ev40::board_io {

// Returns a copy, so the picture stays as it is when later frames change the controller's own.
PanelPicture panel(Board& board)
{
    const LcdFrame& frame = board.devices().lcd().frame();
    PanelPicture p;
    p.on = frame.lit;
    std::copy(frame.pixels.begin(), frame.pixels.end(), p.level.begin());
    return p;
}

void pen_press(Board& board, int x, int y)
{
    // Noted before the device changes; the other input functions keep this order.
    board.note_outside_input();
    board.devices().touch().press(x, y);
}
void pen_move(Board& board, int x, int y)
{
    board.note_outside_input();
    board.devices().touch().move(x, y);
}
void pen_release(Board& board)
{
    board.note_outside_input();
    board.devices().touch().release();
}
PenState pen(Board& board)
{
    const TouchPanel& touch = board.devices().touch();
    return {touch.pressed(), touch.position().x, touch.position().y};
}

uint8_t segs_latch(Board& board) { return board.devices().segs().latch(); }

char segs_character(uint8_t latch)
{
    // Segments a..g as bits 6..0, from the latch's active-low bits 7 a, 6 b, 5 c, 3 d, 2 e, 1 g, 0 f.
    const uint8_t lit = uint8_t(~latch);
    // The latch 0x9f inverts to 0x60, segments b and c; they move to bits 5 and 4, giving 0x30,
    // which is '1'. Bit 4 of the latch, the decimal point, is never picked up, so 0x8f gives '1'
    // too.
    const uint8_t abcdefg = uint8_t((lit >> 7 & 1) << 6 | (lit >> 6 & 1) << 5 | (lit >> 5 & 1) << 4 |
                                    (lit >> 3 & 1) << 3 | (lit >> 2 & 1) << 2 | (lit & 1) << 1 | (lit >> 1 & 1));
    struct Shape {
        uint8_t segments;
        char character;
    };
    static constexpr Shape kShapes[] = {
        {0x00, ' '}, {0x7e, '0'}, {0x30, '1'}, {0x6d, '2'}, {0x79, '3'}, {0x33, '4'}, {0x5b, '5'},
        {0x5f, '6'}, {0x70, '7'}, {0x7f, '8'}, {0x7b, '9'}, {0x77, 'A'}, {0x1f, 'B'}, {0x4e, 'C'},
        {0x3d, 'D'}, {0x4f, 'E'}, {0x47, 'F'},
    };
    for (const Shape& s : kShapes)
        if (s.segments == abcdefg) return s.character;
    // For instance segment g alone, 0x01, matches no shape.
    return '?';
}
bool led_lit(Board& board, unsigned led) { return board.devices().ports().led_lit(led); }

bool uart0_receive(Board& board, uint8_t byte)
{
    // Noted whether or not the byte is then taken; the return value tells which.
    board.note_outside_input();
    return board.devices().uart0().receive(byte);
}

// The result is unsigned, so it makes sense only while the pending count is no higher than the
// limit.
size_t uart0_room(Board& board) { return Uart::kPendingLimit - board.devices().uart0().pending_receive(); }

PanelTools panel_tools(Board& board)
{
    // The functions hold a reference to the board and must not be called after it is gone.
    return PanelTools{kPanelWidth, kPanelHeight, [&board](int x, int y) { pen_press(board, x, y); },
                      [&board](int x, int y) { pen_move(board, x, y); }, [&board] { pen_release(board); },
                      [&board](const std::string& path) { write_panel_png(path, panel(board)); }};
}

}  // namespace ev40::board_io
