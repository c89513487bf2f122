/*
 * Checks the --vcd options and records the board's signals into a value-change dump for as long as
 * a VcdRecording lives. check_vcd_options() turns the option texts into a VcdSetup or prints why
 * it cannot. The recording then connects BoardSignals to a VcdWriter and that to the open file;
 * its destructor takes them down in the reverse order and prints what went wrong.
 */
#include "front/run/vcd_recording.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "front/cli/user_files.h"
#include "front/media/file_extension.h"
#include "front/run/timed_snapshots.h"

namespace ev40 {

namespace {
// Returns false so that a caller can report and fail in one statement.
bool fail(const std::string& message)
{
    std::cerr << "ev40: " << message << "\n";
    return false;
}

bool check_file(const std::string& file)
{
    const std::string option = "--vcd \"" + file + "\"";
    if (!has_extension(file, ".vcd")) return fail(option + ": expected a file name ending in .vcd");
    const std::filesystem::path parent = std::filesystem::path(file).parent_path();
    std::error_code error;
    // A bare file name has an empty parent and skips this test; the error_code overload returns
    // false on failure instead of throwing.
    if (!parent.empty() && !std::filesystem::is_directory(parent, error))
        return fail(option + ": the directory \"" + parent.string() + "\" does not exist");
    try {
        check_output_file(file, "value-change dump");
    } catch (const UserFileError& e) {
        return fail(option + ": " + e.reason());
    }
    return true;
}

std::string describe_mclk(Board& board)
{
    const uint32_t hz = board.clock().mclk_hz();
    // At 64000000 Hz this gives 15625 ps; the integer division drops any fraction.
    return "the S3CEV40's signals of " + board.image().path() + "; MCLK " + std::to_string(hz) + " Hz at the start, " +
           std::to_string(Clock::kPicosPerSecond / hz) + " ps a cycle";
}
}  // namespace

std::optional<VcdSetup> check_vcd_options(const VcdOptions& o)
{
    VcdSetup setup;
    setup.file = o.file;
    if (!check_file(o.file)) return std::nullopt;
    if (!o.from.empty()) {
        const std::optional<uint64_t> ps = parse_virtual_time(o.from);
        // The comma discards the bool of fail() and returns nullopt.
        if (!ps) return fail("--vcd-from \"" + o.from + "\": expected a virtual time in seconds (or with ms)"), std::nullopt;
        setup.window.from_ps = *ps;
    }
    if (!o.length.empty()) {
        const std::optional<uint64_t> ps = parse_virtual_time(o.length);
        if (!ps || *ps == 0)
            return fail("--vcd-for \"" + o.length + "\": expected a virtual time above 0 in seconds (or with ms)"),
                   std::nullopt;
        // The length counts from the start of the window: from 2 s for 500ms ends at 2.5 s.
        setup.window.until_ps = setup.window.from_ps + *ps;
    }
    if (!o.signals.empty()) {
        try {
            setup.kept = parse_signal_selection(o.signals);
        } catch (const std::invalid_argument& e) {
            return fail("--vcd-signals \"" + o.signals + "\": " + e.what()), std::nullopt;
        }
    }
    return setup;
}

VcdRecording::VcdRecording(Board& board, const VcdSetup& setup) : path_(setup.file)
{
    file_ = std::fopen(path_.c_str(), "w");
    if (!file_) throw VcdFileError("--vcd \"" + path_ + "\": cannot write (" + std::strerror(errno) + ")");
    writer_ = std::make_unique<VcdWriter>(file_, setup.kept, setup.window, describe_mclk(board));
    // Built after the writer because it reports into it.
    signals_ = std::make_unique<BoardSignals>(board, *writer_, setup.kept);
}

VcdRecording::~VcdRecording()
{
    // Finished while the writer still exists, and before ended_early() is asked.
    signals_->finish();
    if (!signals_->ended_early().empty())
        std::cerr << "ev40: --vcd \"" << path_ << "\": the dump ends where " << signals_->ended_early() << "\n";
    signals_.reset();
    // Read before the writer is destroyed; the file's own error flag is read after.
    const bool lost = writer_->failed();
    writer_.reset();
    const bool failed = lost || std::ferror(file_) != 0;
    // fclose() stands first so that it runs even when `failed` is already true, and its last flush
    // can fail too.
    if (std::fclose(file_) != 0 || failed)
        std::cerr << "ev40: --vcd \"" << path_ << "\": the dump could not be written in full\n";
}

}  // namespace ev40
