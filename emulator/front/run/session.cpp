#include "front/run/session.h"

#include "devices/touch_panel.h"
#include "front/run/board_io.h"
#include "history/state_file.h"

namespace ev40 {

Session::Session(Board& board) : board_(board), last_frame_(board_io::panel(board))
{
    board_.bus().set_logging(true);
    board_io::on_refresh(board_, [this](const PanelPicture& p, uint64_t ps) {
        if (pending_ == refreshes_.size()) refreshes_.push_back({p, ps});
        else {
            refreshes_[pending_].picture = p;  // into the buffer already there
            refreshes_[pending_].ps = ps;
        }
        ++pending_;
    });
}

Session::~Session()
{
    board_io::on_refresh(board_, {});
    board_.bus().set_logging(false);
}

bool Session::step_towards(uint64_t ps)
{
    if (end_) return false;
    const uint64_t now = now_ps();
    const uint64_t end = std::min(ps, now + kStepPs);
    if (end > now) {
        const RunResult r = stepper_ ? stepper_(end) : board_.run_until_picoseconds(end);
        if (r.outcome != Outcome::Timeout) end_ = r;
    }
    idle_.observe(board_.bus().log(), board_.clock().cycles_for_picoseconds(kIdlePs));
    board_.bus().clear_log();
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
    end_.reset();
    if (board_.finished()) end_ = board_.final_result();
    pending_ = 0;
    board_.bus().clear_log();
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

void Session::entering(InputEvent event)
{
    if (!input_observer_) return;
    event.cycle = board_io::instruction_cycle(board_);
    input_observer_(event);
}

void Session::pen_press(int x, int y)
{
    entering({.kind = InputEvent::Kind::Press, .x = x, .y = y});
    board_io::pen_press(board_, x, y);
    pen_down_ = true;
}

void Session::pen_move(int x, int y)
{
    entering({.kind = InputEvent::Kind::Move, .x = x, .y = y});
    board_io::pen_move(board_, x, y);
}

void Session::pen_release()
{
    entering({.kind = InputEvent::Kind::Release});
    board_io::pen_release(board_);
    pen_down_ = false;
}

void Session::button(unsigned number, bool down)
{
    if (board_io::button_held(board_, number) == down) return;
    entering({.kind = InputEvent::Kind::Button, .button = number, .down = down});
    down ? board_io::button_press(board_, number) : board_io::button_release(board_, number);
}

bool Session::uart0_receive(std::string_view bytes)
{
    return far_end_sends(InputEvent::Kind::Serial, bytes, board_io::uart0_receive);
}

bool Session::uart1_receive(std::string_view bytes)
{
    return far_end_sends(InputEvent::Kind::Serial1, bytes, board_io::uart1_receive);
}

bool Session::far_end_sends(InputEvent::Kind kind, std::string_view bytes, bool (*receive)(Board&, uint8_t))
{
    if (bytes.empty()) return true;
    entering({.kind = kind, .bytes = std::string(bytes)});
    bool all = true;
    for (const char byte : bytes) all = receive(board_, uint8_t(byte)) && all;
    return all;
}

PanelTools Session::panel_tools()
{
    PanelTools tools = board_io::panel_tools(board_);
    tools.pen_press = [this](int x, int y) { pen_press(x, y); };
    tools.pen_move = [this](int x, int y) { pen_move(x, y); };
    tools.pen_release = [this] { pen_release(); };
    tools.button = [this](unsigned number, bool down) { button(number, down); };
    return tools;
}

}  // namespace ev40
