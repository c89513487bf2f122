/*
 * Passes panel pictures, pen input, indicator states and serial bytes between a caller and the
 * board's devices. Each call goes straight to a device reached through board.devices(), and no
 * state is kept at file level. The snapshot and the refresh listener share one frame conversion.
 */
#include "front/board_io.h"

#include <algorithm>
#include <cstring>

#include "board/board.h"
#include "devices/lcd_controller.h"
#include "devices/ports.h"
#include "devices/segs_display.h"
#include "devices/touch_panel.h"
#include "devices/uart.h"

namespace ev40::board_io {

namespace {
// std::copy checks no bounds, so p.level must hold at least as many elements as frame.pixels.
void copy_frame(const LcdFrame& frame, PanelPicture& p)
{
    p.on = frame.lit;
    std::copy(frame.pixels.begin(), frame.pixels.end(), p.level.begin());
}
}  // namespace

PanelPicture panel(Board& board)
{
    PanelPicture p;
    copy_frame(board.devices().lcd().frame(), p);
    return p;
}

void on_refresh(Board& board, std::function<void(const PanelPicture&, uint64_t ps)> listener)
{
    // Wrapped in the lambda below, an empty listener would look callable and throw
    // std::bad_function_call when invoked.
    if (!listener) {
        board.devices().lcd().set_frame_listener({});
        return;
    }
    // One picture, refilled at every refresh: sixty a second add up.
    board.devices().lcd().set_frame_listener(
        [listener = std::move(listener), picture = PanelPicture()](const LcdFrame& frame) mutable {
            copy_frame(frame, picture);
            // The reference is to the reused picture, so a listener that keeps the contents past
            // its return must copy them.
            listener(picture, frame.picoseconds);
        });
}

void pen_press(Board& board, int x, int y) { board.devices().touch().press(x, y); }
void pen_move(Board& board, int x, int y) { board.devices().touch().move(x, y); }
void pen_release(Board& board) { board.devices().touch().release(); }
PenState pen(Board& board)
{
    const TouchPanel& touch = board.devices().touch();
    return {touch.pressed(), touch.position().x, touch.position().y};
}

uint8_t segs_latch(Board& board) { return board.devices().segs().latch(); }
bool led_lit(Board& board, unsigned led) { return board.devices().ports().led_lit(led); }

bool uart0_receive(Board& board, uint8_t byte) { return board.devices().uart0().receive(byte); }

}  // namespace ev40::board_io
