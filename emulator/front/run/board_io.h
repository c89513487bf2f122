// What the front ends see of the board's parts and do to them: the panel, the stylus on the
// touch panel, the 7-segment digit, the LEDs on PB9/PB10, bytes into UART0.
#pragma once

#include <cstdint>

#include "debug/panel_tools.h"
#include "front/media/panel_picture.h"

namespace ev40 {

class Board;

namespace board_io {

// The picture the LCD controller shows now (dark while the display is off). The refreshes
// themselves are frame events on the board's stream, which the session hands on.
PanelPicture panel(Board& board);

// The stylus, in screen pixels.
void pen_press(Board& board, int x, int y);
void pen_move(Board& board, int x, int y);
void pen_release(Board& board);
struct PenState {
    bool down = false;
    int x = 0, y = 0;  // where it presses, or pressed last
};
PenState pen(Board& board);

// The 7-segment latch (active-low segments: bit 7 a, 6 b, 5 c, 4 dp, 3 d, 2 e, 1 g, 0 f).
uint8_t segs_latch(Board& board);
// The character those segments show, decimal point aside: '0'..'9', 'A'..'F' (b and d in
// lower case on the digit), ' ' when none is lit, '?' for a pattern that is no character.
char segs_character(uint8_t latch);
// LED 0 on PB9, LED 1 on PB10.
bool led_lit(Board& board, unsigned led);

// The stylus and the panel's pictures (PNG) for the debugger's monitor commands.
PanelTools panel_tools(Board& board);

// A byte arriving on UART0's receive line (into its receive FIFO); false if it was lost.
bool uart0_receive(Board& board, uint8_t byte);
// How many more bytes the far end of UART0's line may queue now without losing one
// (Uart::kPendingLimit in all): a terminal or a pipe is read no further than that.
size_t uart0_room(Board& board);

}  // namespace board_io
}  // namespace ev40
