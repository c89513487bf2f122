// One run of the firmware as a front end drives it: the board advanced in steps of virtual
// time, the register accesses watched for the wait for a touch, the panel's frames taken from
// the board's events at its refresh rate and handed, after each step, to whoever records or
// shows them, the stylus state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "debug/panel_tools.h"
#include "front/media/panel_picture.h"
#include "front/recording/input_log.h"
#include "front/run/idle_detector.h"

namespace ev40 {

class Session final : private BoardEventListener {
public:
    // Finer steps would only cost; a tap's hold time is kept to this.
    static constexpr uint64_t kStepPs = Clock::kPicosPerSecond / 1000;
    // How long the pen line must have been polled to count as waiting for a touch.
    static constexpr uint64_t kIdlePs = 2 * kStepPs;

    explicit Session(Board& board);
    ~Session();

    Board& board() { return board_; }
    uint64_t now_ps() const { return board_.clock().picoseconds(); }

    // Runs the board towards virtual time `ps`, at most one step, and hands on the refreshes
    // of the panel that happened in it; false once the run is over.
    bool step_towards(uint64_t ps);
    // Who runs the board in those steps, as Board::run_until_picoseconds does (Timeout while
    // the run goes on): the board itself unless a debugger server is to keep it halted while
    // a client wants it so, or end the run when the client kills it.
    using Stepper = std::function<RunResult(uint64_t ps)>;
    void set_stepper(Stepper stepper) { stepper_ = std::move(stepper); }
    bool finished() const { return end_.has_value(); }
    const RunResult& result() const { return *end_; }
    // The board back to a save state file (throws StateFileError, the board unchanged): the
    // run goes on from there, the panel and the pen as the state has them.
    void load_state(const std::string& path);

    // Called with every frame of the panel (its refreshes, its going dark), in order of
    // virtual time, after the step they came in; those of a way back (went_back) are dropped.
    using FrameObserver = std::function<void(const PanelPicture&, uint64_t ps)>;
    void on_frame(FrameObserver observer) { frame_observers_.push_back(std::move(observer)); }
    // The last of them: what the page shows. (What the window shows and a snapshot takes is
    // the panel as a refresh would show it at this very moment, board_io::panel.)
    const PanelPicture& last_frame() const { return last_frame_; }
    // The board was put back to another moment (the window's rewind, a state loaded): the
    // refreshes and accesses of the way there are not the run's, the end and the panel and
    // pen are as the board has them.
    void went_back();

    IdleDetector& idle() { return idle_; }

private:
    Stepper stepper_;
    std::optional<RunResult> end_;

public:

    // The stylus and the serial line, the way every input from outside enters the board.
    void pen_press(int x, int y);
    void pen_move(int x, int y);
    void pen_release();
    bool pen_down() const { return pen_down_; }
    // Bytes arriving on UART0's receive line; false if one was lost (the line was full).
    bool uart0_receive(std::string_view bytes);
    // The debugger's monitor pen and png: the stylus through this session.
    PanelTools panel_tools();
    // Told of each of those inputs, at its cycle, before the board takes it.
    using InputObserver = std::function<void(const InputEvent&)>;
    void on_input(InputObserver observer) { input_observer_ = std::move(observer); }
    // Told after went_back(): the board is at an earlier moment, and what it took after that
    // moment is no longer part of the run.
    void on_went_back(std::function<void()> observer) { went_back_observer_ = std::move(observer); }

private:
    struct Refresh {
        PanelPicture picture;
        uint64_t ps;
    };
    void on_board_event(const BoardEvent& event) override;
    void deliver_frames();
    void entering(InputEvent::Kind kind, int x = 0, int y = 0, std::string_view bytes = {});

    Board& board_;
    IdleDetector idle_;
    std::vector<FrameObserver> frame_observers_;
    PanelPicture last_frame_;
    std::vector<Refresh> refreshes_;  // reused: the first `pending_` are since the last step
    size_t pending_ = 0;
    bool pen_down_ = false;
    InputObserver input_observer_;
    std::function<void()> went_back_observer_;
};

}  // namespace ev40
