#include "front/run/run_context.h"

#include <cstdio>

#include "front/cli/user_files.h"


namespace ev40 {

void console_to_stdout(Board& board)
{
    board.set_console_sink([](uint8_t byte) {
        std::fputc(byte, stdout);
        if (byte == '\n') std::fflush(stdout);
    });
}

RunContext::RunContext(std::unique_ptr<Board> board, const RunSetup& setup)
    : board_(std::move(board)), session_(std::make_unique<Session>(*board_)), snapshots_(setup.snapshots),
      states_(setup.states)
{
    switch (setup.serial) {
    case Serial::Stdio:
        console_to_stdout(*board_);
        break;
    case Serial::Pty:
        pty_ = std::make_unique<PtySerial>();
        board_->set_console_sink([pty = pty_.get()](uint8_t byte) { pty->transmit(byte); });
        break;
    case Serial::None:
        break;
    }
    if (!setup.record_inputs.empty()) input_recorder_ = std::make_unique<InputRecorder>(setup.record_inputs, *session_);
    if (!setup.profiles.empty()) profile_ = std::make_unique<ProfileRun>(*board_, setup.profiles);
    if (!setup.coverage.empty()) {
        coverage_file_ = setup.coverage;
        coverage_ = std::make_unique<Coverage>(*board_);
    }
    if (!setup.audio.empty()) sound_file_ = std::make_unique<WavRecorder>(setup.audio);
    board_->set_sound_sink([this](const SoundFrame& frame) {
        if (sound_file_) sound_file_->add(frame);
        if (sound_listener_) sound_listener_(frame);
    });
    if (!setup.record.empty()) {
        recorder_ = std::make_unique<GifRecorder>(setup.record);
        session_->on_frame([rec = recorder_.get()](const PanelPicture& p, uint64_t ps) { rec->add(p, ps); });
    }
}

RunContext::~RunContext() { board_->set_sound_sink({}); }

DemoTour& RunContext::start_tour(const std::string& out_dir, DemoTour::Progress progress)
{
    auto tour = std::make_unique<DemoTour>(*session_, out_dir, std::move(progress));
    tour_ = tour.get();
    driver_ = std::move(tour);
    return *tour_;
}

bool RunContext::tick(uint64_t ps)
{
    if (pty_) {
        const std::vector<uint8_t> bytes = pty_->receive();
        session_->uart0_receive(std::string(bytes.begin(), bytes.end()));
    }
    const bool running = session_->step_towards(ps);
    snapshots_.poll(*session_);
    states_.poll(*session_);
    if (driver_ && !driver_->done()) driver_->poll(*session_);
    return running;
}

std::vector<std::string> RunContext::finish()
{
    std::vector<std::string> files;
    if (finished_) return files;
    finished_ = true;
    const uint64_t now = session_->now_ps();
    if (recorder_) {
        recorder_->finish(now);
        files.push_back(recorder_->path());
    }
    if (sound_file_) {
        sound_file_->finish();
        files.push_back(sound_file_->path());
    }
    if (tour_) tour_->finish(now);
    if (pty_) pty_->drain();
    if (input_recorder_) {
        input_recorder_->finish();
        files.push_back(input_recorder_->path());
    }
    snapshots_.finish(*session_);
    for (const std::string& f : snapshots_.files_written()) files.push_back(f);
    for (const std::string& f : states_.files_written()) files.push_back(f);
    for (const TimedSnapshot& missed : snapshots_.not_taken())
        std::fprintf(stderr, "ev40: warning: --snapshot-at %s at %.3f s not taken: the run ended at %.3f s\n",
                     missed.file.c_str(), double(missed.ps) / double(Clock::kPicosPerSecond),
                     double(now) / double(Clock::kPicosPerSecond));
    if (driver_)
        for (const std::string& f : driver_->files_written()) files.push_back(f);
    if (profile_)
        for (const std::string& f : profile_->finish()) files.push_back(f);
    if (coverage_) {
        const std::string text = lcov_tracefile(coverage_->finish(), board_->image().path());
        write_file_replacing(coverage_file_, std::vector<uint8_t>(text.begin(), text.end()));
        files.push_back(coverage_file_);
    }
    return files;
}

}  // namespace ev40
