// What the front ends see of the board's parts and do to them: the panel, the stylus on the
// touch panel, the push buttons, the 7-segment digit, the LEDs on PB9/PB10, bytes into the UARTs.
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

// The push buttons 1..4 (PG4..PG7, EINT4..EINT7), as the user holds them.
constexpr unsigned kButtons = 4;
void button_press(Board& board, unsigned number);
void button_release(Board& board, unsigned number);
bool button_held(Board& board, unsigned number);

// The 7-segment latch (active-low segments: bit 7 a, 6 b, 5 c, 4 dp, 3 d, 2 e, 1 g, 0 f).
uint8_t segs_latch(Board& board);
// The character those segments show, decimal point aside: '0'..'9', 'A'..'F' (b and d in
// lower case on the digit), ' ' when none is lit, '?' for a pattern that is no character.
char segs_character(uint8_t latch);
// LED 0 on PB9, LED 1 on PB10.
bool led_lit(Board& board, unsigned led);

// The stylus and the panel's pictures (PNG) for the debugger's monitor commands.
PanelTools panel_tools(Board& board);

// A byte the far end puts on UART0's (or UART1's) receive line, at the line's pace; false if
// its queue is full and the byte is refused.
bool uart0_receive(Board& board, uint8_t byte);
bool uart1_receive(Board& board, uint8_t byte);
// How many more bytes the far end of UART0's (UART1's) line may queue now without losing one
// (Uart::kPendingLimit in all): a terminal or a pipe is read no further than that.
size_t uart0_room(Board& board);
size_t uart1_room(Board& board);

}  // namespace board_io
}  // namespace ev40
