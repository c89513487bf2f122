/*
 * Runs a board in bounded steps, carrying input in and pictures out. During a step the board's
 * events feed the idle tracking and fill a queue of refreshes; the queue goes to the frame
 * observers once the board has stopped. Input is announced to the input observer before it reaches
 * the board, and went_back() brings the session's own state in line after the board has moved to
 * another moment.
 */
#include "front/run/session.h"

#include <algorithm>

#include "devices/lcd_controller.h"
#include "devices/touch_panel.h"
#include "front/run/board_io.h"
#include "history/state_file.h"

namespace ev40 {

Session::Session(Board& board) : board_(board), last_frame_(board_io::panel(board))
{
    board_.events().subscribe(*this, event_kind(BoardEventKind::RegisterRead) |
                                         event_kind(BoardEventKind::RegisterWrite) |
                                         event_kind(BoardEventKind::LcdFrame));
    board_.devices().lcd().set_refreshing(true);
}

Session::~Session()
{
    board_.devices().lcd().set_refreshing(false);
    board_.events().unsubscribe(*this);
}

void Session::on_board_event(const BoardEvent& e)
{
    if (e.kind != BoardEventKind::LcdFrame) {
        idle_.access(e.kind == BoardEventKind::RegisterWrite, e.access.address, e.access.value, e.cycle);
        return;
    }
    // Into the pictures already there: sixty a second add up.
    if (pending_ == refreshes_.size()) refreshes_.emplace_back();
    // pending_ counts the entries in use. The vector keeps its size between steps, so it grows
    // only when one step brings more refreshes than any before.
    Refresh& r = refreshes_[pending_++];
    r.picture.on = e.frame.lit;
    std::copy_n(e.frame.pixels, std::min(size_t(e.frame.width) * e.frame.height, r.picture.level.size()),
                r.picture.level.begin());
    r.ps = e.picoseconds;
}

bool Session::step_towards(uint64_t ps)
{
    if (end_) return false;
    const uint64_t now = now_ps();
    // A distant target takes many calls, each at most kStepPs long. A target already reached runs
    // nothing, but waiting frames are still delivered.
    const uint64_t end = std::min(ps, now + kStepPs);
    if (end > now) {
        const RunResult r = stepper_ ? stepper_(end) : board_.run_until_picoseconds(end);
        // Timeout only means that the step's end was reached; another outcome ends the run and is
        // kept for later calls.
        if (r.outcome != Outcome::Timeout) end_ = r;
    }
    idle_.settle(board_.clock().cycles_for_picoseconds(kIdlePs));
    deliver_frames();
    return !end_;
}

void Session::load_state(const std::string& path)
{
    load_state_file(board_, path);
    went_back();
}

void Session::went_back()
{
    // The state gone back to may itself be a finished one, so the end is cleared and then read
    // from the board. Queued refreshes belong to the time left behind and are dropped. The
    // observer comes last, when all this is settled.
    end_.reset();
    if (board_.finished()) end_ = board_.final_result();
    pending_ = 0;
    idle_.restart();
    last_frame_ = board_io::panel(board_);
    pen_down_ = board_.devices().touch().pressed();
    if (went_back_observer_) went_back_observer_();
}

void Session::deliver_frames()
{
    for (size_t i = 0; i < pending_; ++i) {
        const Refresh& r = refreshes_[i];
        last_frame_ = r.picture;
        for (const FrameObserver& observer : frame_observers_) observer(r.picture, r.ps);
    }
    pending_ = 0;
}

void Session::entering(InputEvent::Kind kind, int x, int y, std::string_view bytes)
{
    if (!input_observer_) return;
    InputEvent event;
    event.kind = kind;
    event.cycle = board_.instruction_cycle();
    event.x = x;
    event.y = y;
    event.bytes = bytes;
    input_observer_(event);
}

void Session::pen_press(int x, int y)
{
    entering(InputEvent::Kind::Press, x, y);
    board_io::pen_press(board_, x, y);
    pen_down_ = true;
}

void Session::pen_move(int x, int y)
{
    entering(InputEvent::Kind::Move, x, y);
    board_io::pen_move(board_, x, y);
}

void Session::pen_release()
{
    entering(InputEvent::Kind::Release);
    board_io::pen_release(board_);
    pen_down_ = false;
}

bool Session::uart0_receive(std::string_view bytes)
{
    // Returns before entering(), so the empty input of an idle tick is not announced as an event.
    if (bytes.empty()) return true;
    entering(InputEvent::Kind::Serial, 0, 0, bytes);
    bool all = true;
    // The call stands left of &&, so each byte is offered even after a refusal: if the second of
    // three is refused, the third still goes in and the result is false.
    for (const char byte : bytes) all = board_io::uart0_receive(board_, uint8_t(byte)) && all;
    return all;
}

PanelTools Session::panel_tools()
{
    PanelTools tools = board_io::panel_tools(board_);
    // Pen calls made through the tools take the session's path, so they are announced and keep
    // pen_down_ right. They capture `this`, so the tools must not outlive the session.
    tools.pen_press = [this](int x, int y) { pen_press(x, y); };
    tools.pen_move = [this](int x, int y) { pen_move(x, y); };
    tools.pen_release = [this] { pen_release(); };
    return tools;
}

}  // namespace ev40
