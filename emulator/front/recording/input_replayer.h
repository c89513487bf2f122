// --replay-inputs FILE: a recorded run's inputs fed back to a session, each at the cycle it was
// recorded at, whatever steps the front end takes: the session's steps stop there. The
// debugger halted the board between any two instructions; for its writes and resets the board
// is halted again at that instruction, by a breakpoint on it once the cycle is near. Where the
// replayed run does not pass there (the log was edited, or the run differs), a warning says so
// and the change is made where the run is. An event that does not reach the board (the run
// ended before its cycle, or bytes the line could not queue) fails the replay.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "debug/gdb_target.h"
#include "front/recording/input_log.h"
#include "front/run/stylus_driver.h"

namespace ev40 {

class InputReplayer : public StylusDriver {
public:
    // Runs the session's steps from now on.
    InputReplayer(std::vector<InputEvent> events, std::string file, Session& session);
    ~InputReplayer() override;

    // Feeds every event whose cycle has come.
    void poll(Session& session) override;
    // The recorded run's end has been reached.
    bool done() const override { return ended_; }
    // "inputs.log:12 press"
    std::string current() const override;
    std::vector<std::string> files_written() const override { return {}; }
    std::string end_of_inputs() const override { return file_ + " replayed to the end of the recorded run"; }
    // Events that did not reach the board: bytes the serial line could not queue, events
    // after the end of this run.
    std::string failure() const override;
    int failure_status() const override;

private:
    // The session's stepper: as Board::run_until_picoseconds, stopping where the next event is.
    RunResult run_until_picoseconds(uint64_t ps);
    bool due() const;
    void feed(Session& session, const InputEvent& event);
    void check_place(const InputEvent& event);
    void arm(uint32_t pc);
    void disarm();

    std::vector<InputEvent> events_;
    std::string file_;
    Session& session_;
    Board& board_;
    GdbTarget target_;
    size_t next_ = 0;
    bool ended_ = false;
    std::optional<uint32_t> armed_;  // the breakpoint that halts the board for the debugger's next event
    std::string lost_;               // the serial event the line could not take whole
};

}  // namespace ev40
