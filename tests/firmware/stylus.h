// A pen on the emulated touch panel, driven on the board's virtual clock while the firmware
// runs: presses and releases at set times, and taps made like a user's, each once something
// shows on the screen (the firmware is polling by then, whatever its start-up took).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/scheduler.h"
#include "devices/touch_panel.h"
#include "screen_model.h"

namespace ev40::stylus {

// A panel whose readings step by three codes a pixel on both axes, so that the firmware's
// mapping, calibrated on the two corners, gives back exactly the pixel touched.
inline PanelTransfer exact_transfer()
{
    PanelTransfer t;
    t.x_left = 30;
    t.x_right = 30 + 3 * 319;
    t.y_bottom = 150;
    t.y_top = 150 + 3 * 239;
    return t;
}

struct Tap {
    int x = 0, y = 0;
    double hold_ms = 150;                       // pressed this long
    std::function<bool(Board&)> when = nullptr;  // pressed once this holds (nullptr: at once)
    double gap_ms = 150;                        // lifted at least this long before the next tap
};

inline bool black(const Board& board, int x, int y) { return screen::read(board).pixel(x, y) == screen::kBlack; }

// A user who calibrates touches each mark once it is on the screen: the two corners, then the
// centre cross (at x, y: on it or beside it).
inline Tap top_left() { return {0, 0, 150, [](Board& b) { return black(b, 3, 3); }}; }
inline Tap bottom_right() { return {319, 239, 150, [](Board& b) { return black(b, 319, 239); }}; }
inline Tap on_cross(int x, int y)
{
    return {x, y, 150, [](Board& b) { return black(b, 160, 125) && black(b, 165, 120); }};
}

class Stylus {
public:
    explicit Stylus(Board& board, double period_ms = 2.0) : board_(board), period_ms_(period_ms)
    {
        board_.devices().touch().set_transfer(exact_transfer());
    }
    ~Stylus()
    {
        for (auto& e : events_)
            if (e->scheduled()) board_.scheduler().cancel(*e);
        if (watch_event_.scheduled()) board_.scheduler().cancel(watch_event_);
    }
    Stylus(const Stylus&) = delete;
    Stylus& operator=(const Stylus&) = delete;

    void press_at(double ms_from_now, int x, int y)
    {
        at(ms_from_now, [this, x, y] { press(x, y); });
    }
    void move_at(double ms_from_now, int x, int y)
    {
        at(ms_from_now, [this, x, y] { board_.devices().touch().move(x, y); });
    }
    void release_at(double ms_from_now)
    {
        at(ms_from_now, [this] { release(); });
    }
    void tap_at(double ms_from_now, int x, int y, double hold_ms)
    {
        press_at(ms_from_now, x, y);
        release_at(ms_from_now + hold_ms);
    }

    // Taps made in order, each when its condition holds and the previous gap has passed.
    void queue(Tap tap)
    {
        taps_.push_back(std::move(tap));
        if (!watch_event_.scheduled()) board_.scheduler().schedule_in(watch_event_, 0);
    }
    bool idle() const { return taps_.empty() && !down_; }

    // Virtual times (ms) at which the pen went down and came up, with the positions.
    struct Contact {
        double down_ms, up_ms;
        int x, y;
    };
    const std::vector<Contact>& contacts() const { return contacts_; }

private:
    // In cycles at the current master clock, the measure the firmware's timers count in.
    double now_ms() const { return double(board_.clock().cycles()) * 1000.0 / board_.clock().mclk_hz(); }

    void at(double ms_from_now, std::function<void()> action)
    {
        auto& e = events_.emplace_back(std::make_unique<Event>(
            "stylus", 0, [action = std::move(action)](uint64_t) { action(); }));
        const auto ps = uint64_t(ms_from_now * 1e9);
        board_.scheduler().schedule_at(*e, board_.clock().cycles() + board_.clock().cycles_for_picoseconds(ps));
    }

    void press(int x, int y)
    {
        board_.devices().touch().press(x, y);
        down_ = true;
        contacts_.push_back({now_ms(), 0, x, y});
    }
    void release()
    {
        board_.devices().touch().release();
        down_ = false;
        if (!contacts_.empty()) contacts_.back().up_ms = now_ms();
    }

    void watch()
    {
        if (!down_ && !taps_.empty() && now_ms() >= next_allowed_ms_ &&
            (!taps_.front().when || taps_.front().when(board_))) {
            const Tap tap = taps_.front();
            taps_.pop_front();
            press(tap.x, tap.y);
            at(tap.hold_ms, [this, gap = tap.gap_ms] {
                release();
                next_allowed_ms_ = now_ms() + gap;
            });
        }
        if (!taps_.empty())
            board_.scheduler().schedule_in(watch_event_,
                                           board_.clock().cycles_for_picoseconds(uint64_t(period_ms_ * 1e9)));
    }

    Board& board_;
    double period_ms_;
    std::deque<std::unique_ptr<Event>> events_;
    std::deque<Tap> taps_;
    std::vector<Contact> contacts_;
    Event watch_event_{"stylus watch", 0, [this](uint64_t) { watch(); }};
    bool down_ = false;
    double next_allowed_ms_ = 0;
};

inline void queue_calibration(Stylus& pen, int cross_x = 160, int cross_y = 120)
{
    pen.queue(top_left());
    pen.queue(bottom_right());
    pen.queue(on_cross(cross_x, cross_y));
}

}  // namespace ev40::stylus
