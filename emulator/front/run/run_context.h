// Everything a run has besides its front end (terminal or window): the board and its session,
// the board's history (which the rewind and a debugger go back through), the console
// (terminal, pty or nowhere), the stylus driver, the GIF recording, the sound's WAV file and its
// listeners, the timed snapshots, the recording of the inputs, and the list of files written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "front/media/gif_recorder.h"
#include "front/media/wav_file.h"
#include "front/recording/input_recorder.h"
#include "front/run/demo_tour.h"
#include "front/run/profile_run.h"
#include "front/run/pty_serial.h"
#include "front/run/session.h"
#include "front/run/stdin_serial.h"
#include "front/run/stylus_driver.h"
#include "front/run/timed_snapshots.h"
#include "front/run/timed_states.h"
#include "history/timeline.h"
#include "observe/coverage.h"

namespace ev40 {

enum class Serial { Stdio, Pty, None };
// UART1's far end: besides those, a file its bytes are written to.
struct Serial1 {
    enum class Kind { None, Stdio, Pty, File } kind = Kind::None;
    std::string file = "";
};

struct RunSetup {
    Serial serial = Serial::Stdio;
    std::string record;                     // GIF file, or ""
    std::vector<TimedSnapshot> snapshots;
    std::string record_inputs;              // input log (input_log.h), or ""
    std::string rtc_start = "";             // the RTC's start the run chose, for the input log, or ""
    std::vector<std::string> profiles = {};  // --profile files
    std::vector<TimedSnapshot> states = {};  // --save-state-at
    std::string coverage = "";               // --coverage tracefile, or ""
    std::string audio = "";                  // --audio WAV file, or ""
    Serial1 serial1 = {};
    uint64_t record_limit_bytes = UINT64_MAX;  // where the GIF ends
    std::string loaded_state = "";          // the state file the run began from, or ""
};

// The console on the terminal: each line as it ends, and what a line holds so far (a prompt)
// at flush_console(), which the run calls after each step.
void console_to_stdout(Board& board);
void flush_console();
// Before ev40's closing lines: ends the console's last line if it is still open, so that they
// start on a line of their own.
void end_console_line();
// UART1's bytes on the terminal or into a file (the open file, which the caller keeps while the
// board runs); a pty or none are not for here. Throws UserFileError for a file it cannot make.
using Serial1File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
Serial1File uart1_to(Board& board, const Serial1& serial1);

class RunContext {
public:
    RunContext(std::unique_ptr<Board> board, const RunSetup& setup);
    ~RunContext();

    Board& board() { return *board_; }
    Session& session() { return *session_; }
    // The run's past, kept as fast as the rewind or a debugger asks.
    Timeline& history() { return history_; }
    PtySerial* pty() { return pty_.get(); }
    PtySerial* pty1() { return pty1_.get(); }
    // What records the run's inputs, when asked for.
    InputRecorder* input_recorder() { return input_recorder_.get(); }

    // The stylus driver (a script or the tour); the context owns it.
    void set_driver(std::unique_ptr<StylusDriver> driver)
    {
        board_->expect_outside_inputs();
        driver_ = std::move(driver);
    }
    StylusDriver* driver() { return driver_.get(); }
    // Told of every frame of sound the board sends (the window plays them); one listener.
    void on_sound(std::function<void(const SoundFrame&)> listener) { sound_listener_ = std::move(listener); }

    // The tour, when the driver is one (it needs the session, so it is made here).
    DemoTour& start_tour(const std::string& out_dir, DemoTour::Progress progress);
    DemoTour* tour() { return tour_; }

    // One step towards virtual time `ps`: serial input in (the pty's or standard input's),
    // the board run, snapshots, states and the stylus driver served, the console flushed.
    // False once the run is over.
    bool tick(uint64_t ps);
    // A file the run writes as it goes (a snapshot, a state) could not be written: the run
    // is to end, as a failed one.
    bool output_failed() const { return !failures_.empty(); }
    // Closes the recording and the tour's files, writes the profile; returns every file
    // written by the run. Each of them is finished even when another could not be.
    std::vector<std::string> finish();
    // What could not be written, each "FILE: reason"; the run then ends with status 2.
    const std::vector<std::string>& output_failures() const { return failures_; }

private:
    std::unique_ptr<Board> board_;
    std::unique_ptr<Session> session_;
    Timeline history_;
    std::unique_ptr<PtySerial> pty_;
    std::unique_ptr<PtySerial> pty1_;
    Serial1File serial1_file_{nullptr, std::fclose};
    std::unique_ptr<StdinSerial> stdin_;
    std::unique_ptr<GifRecorder> recorder_;
    std::unique_ptr<WavRecorder> sound_file_;
    uint64_t sound_written_ps_ = 0;  // the time of the last frame in the file
    std::function<void(const SoundFrame&)> sound_listener_;
    std::unique_ptr<InputRecorder> input_recorder_;
    std::unique_ptr<ProfileRun> profile_;
    std::string coverage_file_;
    std::unique_ptr<Coverage> coverage_;
    TimedSnapshots snapshots_;
    TimedStates states_;
    std::unique_ptr<StylusDriver> driver_;
    DemoTour* tour_ = nullptr;
    std::string serial1_path_;
    bool finished_ = false;
    std::vector<std::string> failures_;
    void attempt(const std::function<void()>& output);
};

}  // namespace ev40
