// The panel's frames as the board's event stream carries them, handed to a test's function
// while the listener lives: the LCD controller refreshes meanwhile, as it does for a front end.
#pragma once

#include <functional>
#include <utility>

#include "core/board_events.h"
#include "devices/lcd_controller.h"

namespace ev40::testing {

class FrameListener final : public BoardEventListener {
public:
    // Called with every frame event: its cycle and time, and the frame (pixels valid during the call).
    using Callback = std::function<void(const BoardEvent&)>;

    FrameListener(BoardEvents& events, LcdController& lcd, Callback callback)
        : events_(events), lcd_(lcd), callback_(std::move(callback))
    {
        events_.subscribe(*this, event_kind(BoardEventKind::LcdFrame));
        lcd_.set_refreshing(true);
    }
    ~FrameListener()
    {
        lcd_.set_refreshing(false);
        events_.unsubscribe(*this);
    }
    FrameListener(const FrameListener&) = delete;
    FrameListener& operator=(const FrameListener&) = delete;

    void on_board_event(const BoardEvent& e) override { callback_(e); }

private:
    BoardEvents& events_;
    LcdController& lcd_;
    Callback callback_;
};

}  // namespace ev40::testing
