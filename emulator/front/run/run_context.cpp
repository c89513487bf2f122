/*
 * Connects a board to its outputs, moves the run on step by step, and closes the outputs at the
 * end. The constructor hooks the board's sinks and creates just the recorders that the setup
 * names; tick() is then called over and over to feed serial input, run the session and serve the
 * timed outputs and the stylus driver; finish() completes the files and gathers their names.
 * Errors caught by attempt() collect in failures_, which stops the timed outputs and later decides
 * the exit status. The console's line state sits in two file-wide flags shared by the functions
 * that write and flush standard output.
 */
#include "front/run/run_context.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "front/cli/user_files.h"
#include "front/recording/input_origin.h"
#include "front/run/board_io.h"

namespace ev40 {

namespace {
bool console_mid_line = false;  // the console's last line on standard output is still open
bool console_unflushed = false;

// The board's console bytes to `out`, each once: when the board goes back and runs a stretch
// again (reverse execution, the window's rewind, a state loaded), what the console showed
// already is not shown twice.
void console_once_to(Board& board, std::function<void(uint8_t)> out)
{
    // `shown` is the greatest console length passed on so far, and it lives in the closure, so a
    // new sink starts at 0. With 100 bytes shown and the board taken back to 60, bytes 61 to 100
    // leave the length at or below 100 and are dropped; the 101st goes out. The test needs
    // console() to hold the new byte already when the sink is called.
    board.set_console_sink([&board, out = std::move(out), shown = size_t(0)](uint8_t byte) mutable {
        if (board.console().size() <= shown) return;
        shown = board.console().size();
        out(byte);
    });
}
}  // namespace

void console_to_stdout(Board& board)
{
    console_once_to(board, [](uint8_t byte) {
        std::fputc(byte, stdout);
        console_mid_line = byte != '\n';
        // A newline flushes at once, so only an open line, such as a prompt, leaves work for
        // flush_console().
        console_unflushed = console_mid_line;
        if (byte == '\n') std::fflush(stdout);
    });
}

void flush_console()
{
    if (!console_unflushed) return;
    std::fflush(stdout);
    console_unflushed = false;
}

void end_console_line()
{
    if (console_mid_line) std::fputc('\n', stdout);
    console_mid_line = console_unflushed = false;
    // Flushed even when the console has nothing open, since UART1 may have put bytes on the same
    // stream without touching the flags.
    std::fflush(stdout);
}

Serial1File uart1_to(Board& board, const Serial1& serial1)
{
    if (serial1.kind == Serial1::Kind::Stdio)
        board.set_uart1_sink([](uint8_t byte) {
            std::fputc(byte, stdout);
            if (byte == '\n') std::fflush(stdout);
        });
    // For the other kinds the owner holds null, and a unique_ptr does not call its deleter on
    // null.
    if (serial1.kind != Serial1::Kind::File) return {nullptr, std::fclose};
    Serial1File file(std::fopen(serial1.file.c_str(), "wb"), std::fclose);
    if (!file) throw UserFileError(serial1.file, std::string("cannot create it for UART1: ") + std::strerror(errno));
    board.set_uart1_sink([f = file.get()](uint8_t byte) { std::fputc(byte, f); });
    return file;
}

// The session and the history are built on *board_, so board_ has to stay the first member: it is
// made before them and destroyed after them.
RunContext::RunContext(std::unique_ptr<Board> board, const RunSetup& setup)
    : board_(std::move(board)), session_(std::make_unique<Session>(*board_)), history_(*board_), snapshots_(setup.snapshots),
      states_(setup.states), serial1_path_(setup.serial1.file)
{
    switch (setup.serial) {
    case Serial::Stdio:
        console_to_stdout(*board_);
        stdin_ = std::make_unique<StdinSerial>();
        break;
    case Serial::Pty:
        board_->expect_outside_inputs();
        pty_ = std::make_unique<PtySerial>();
        console_once_to(*board_, [pty = pty_.get()](uint8_t byte) { pty->transmit(byte); });
        break;
    case Serial::None:
        break;
    }
    if (setup.serial1.kind == Serial1::Kind::Pty) {
        board_->expect_outside_inputs();
        pty1_ = std::make_unique<PtySerial>();
        board_->set_uart1_sink([pty = pty1_.get()](uint8_t byte) { pty->transmit(byte); });
    }
    serial1_file_ = uart1_to(*board_, setup.serial1);
    // Made before the first tick, so the origin describes the board as the run begins.
    if (!setup.record_inputs.empty())
        input_recorder_ = std::make_unique<InputRecorder>(setup.record_inputs, *session_,
                                                          origin_of(*board_, setup.loaded_state), setup.rtc_start);
    if (!setup.profiles.empty()) profile_ = std::make_unique<ProfileRun>(*board_, setup.profiles);
    if (!setup.coverage.empty()) {
        coverage_file_ = setup.coverage;
        coverage_ = std::make_unique<Coverage>(*board_);
    }
    if (!setup.audio.empty()) sound_file_ = std::make_unique<WavRecorder>(setup.audio);
    // Each moment's sound goes into the file once: a stretch the board runs again after going
    // back (the window's rewind, reverse execution, a state loaded) is not written twice.
    board_->set_sound_sink([this](const SoundFrame& frame) {
        const uint64_t ps = board_->clock().picoseconds();
        // Only a frame later than the last one written is added: with sound written up to 5 s and
        // the board back at 3 s, the file takes nothing more until the clock passes 5 s. The
        // listener below still gets the repeated frames.
        if (sound_file_ && ps > sound_written_ps_) {
            sound_file_->add(frame);
            sound_written_ps_ = ps;
        }
        if (sound_listener_) sound_listener_(frame);
    });
    if (!setup.record.empty()) {
        recorder_ = std::make_unique<GifRecorder>(setup.record, setup.record_limit_bytes);
        session_->on_frame([rec = recorder_.get()](const PanelPicture& p, uint64_t ps) { rec->add(p, ps); });
    }
}

// The sink captures `this` and uses members that are destroyed before board_, so it is taken away
// while they still exist.
RunContext::~RunContext() { board_->set_sound_sink({}); }

DemoTour& RunContext::start_tour(const std::string& out_dir, DemoTour::Progress progress)
{
    auto tour = std::make_unique<DemoTour>(*session_, out_dir, std::move(progress));
    // tour_ only borrows the tour, which driver_ owns after the next line; replacing the driver
    // later would free it under tour_.
    tour_ = tour.get();
    set_driver(std::move(tour));
    return *tour_;
}

// Catches std::runtime_error and what derives from it; other exceptions go on to the caller. One
// entry in failures_ is enough to make output_failed() true.
void RunContext::attempt(const std::function<void()>& output)
{
    try {
        output();
    } catch (const std::runtime_error& e) {  // ImageFileError, StateFileError, UserFileError
        failures_.push_back(e.what());
    }
}

bool RunContext::tick(uint64_t ps)
{
    // No more bytes are asked for than UART0 has room for now; the rest is left for a later tick.
    const size_t room = board_io::uart0_room(*board_);
    if (pty_) {
        const std::vector<uint8_t> bytes = pty_->receive(room);
        session_->uart0_receive(std::string(bytes.begin(), bytes.end()));
    } else if (stdin_) {
        session_->uart0_receive(stdin_->take(room));
    }
    if (pty1_) {
        const std::vector<uint8_t> bytes = pty1_->receive(board_io::uart1_room(*board_));
        session_->uart1_receive(std::string(bytes.begin(), bytes.end()));
    }
    // Input goes in first so that this step can already see it. The result is kept rather than
    // returned at once, because the outputs and the driver are still served after the step that
    // ends the run.
    const bool running = session_->step_towards(ps);
    if (!output_failed()) attempt([this] { snapshots_.poll(*session_); });
    // Checked again, so a snapshot that has just failed also holds back the states of the same
    // tick.
    if (!output_failed()) attempt([this] { states_.poll(*session_); });
    if (driver_ && !driver_->done()) driver_->poll(*session_);
    flush_console();
    return running;
}

std::vector<std::string> RunContext::finish()
{
    std::vector<std::string> files;
    // A second call returns an empty list, so the caller has to keep the first one.
    if (finished_) return files;
    finished_ = true;
    const uint64_t now = session_->now_ps();
    if (recorder_) {
        // The path is added after finish() within the same attempt, so a recording whose finish
        // throws is not listed as written.
        attempt([&] {
            recorder_->finish(now);
            files.push_back(recorder_->path());
        });
        // Outside the attempt, so the warning appears even if finishing threw. The shift turns
        // bytes into MiB: 268435456 >> 20 is 256.
        if (recorder_->cut())
            std::fprintf(stderr,
                         "ev40: warning: --record %s: the recording ends at its limit of %llu MiB, at %.3f s "
                         "(--record-limit MIB raises it)\n",
                         recorder_->path().c_str(), static_cast<unsigned long long>(recorder_->limit() >> 20),
                         double(recorder_->cut_ps()) / double(Clock::kPicosPerSecond));
    }
    if (sound_file_) {
        attempt([&] {
            sound_file_->finish();
            files.push_back(sound_file_->path());
        });
    }
    if (tour_) attempt([&] { tour_->finish(now); });
    if (pty_) pty_->drain();
    if (pty1_) pty1_->drain();
    if (serial1_file_) {
        // A failure here gives a warning and no entry in failures_, so it does not change the exit
        // status; the file is listed either way.
        const bool written = std::fflush(serial1_file_.get()) == 0;
        files.push_back(serial1_path_);
        if (!written) std::fprintf(stderr, "ev40: warning: UART1's file %s could not be written whole\n", serial1_path_.c_str());
    }
    if (input_recorder_) {
        attempt([&] {
            input_recorder_->finish();
            files.push_back(input_recorder_->path());
        });
    }
    attempt([this] { snapshots_.finish(*session_); });
    for (const std::string& f : snapshots_.files_written()) files.push_back(f);
    for (const std::string& f : states_.files_written()) files.push_back(f);
    for (const TimedSnapshot& missed : snapshots_.not_taken())
        std::fprintf(stderr, "ev40: warning: --snapshot-at %s at %.3f s not taken: the run ended at %.3f s\n",
                     missed.file.c_str(), double(missed.ps) / double(Clock::kPicosPerSecond),
                     double(now) / double(Clock::kPicosPerSecond));
    if (driver_)
        for (const std::string& f : driver_->files_written()) files.push_back(f);
    if (profile_)
        attempt([&] {
            for (const std::string& f : profile_->finish()) files.push_back(f);
        });
    if (coverage_) {
        attempt([&] {
            // The whole text is built before the file is touched, so an error while making it
            // leaves the file as it was.
            const std::string text = lcov_tracefile(coverage_->finish(), board_->image().path());
            write_file_replacing(coverage_file_, std::vector<uint8_t>(text.begin(), text.end()));
            files.push_back(coverage_file_);
        });
    }
    return files;
}

}  // namespace ev40
