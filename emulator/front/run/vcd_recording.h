// --vcd FILE.vcd with --vcd-from T, --vcd-for T and --vcd-signals LIST: the board's signals of
// the run as a value-change dump. The options are checked before the run (a bad one is a
// message naming it, and status 2); the file is written while the board runs and ends with
// the run, or where the board goes back to an earlier time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.h"
#include "observe/board_signals.h"
#include "observe/vcd_writer.h"

namespace ev40 {

struct VcdOptions {
    std::string file;     // "" = none
    std::string from;     // virtual time, as --snapshot-at takes it; "" = the start
    std::string length;   // --vcd-for; "" = to the end
    std::string signals;  // --vcd-signals; "" = all
};

struct VcdSetup {
    std::string file;
    VcdWindow window;
    std::vector<bool> kept;
};

class VcdFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The setup, or nullopt after a line on standard error naming the option and what is wrong.
std::optional<VcdSetup> check_vcd_options(const VcdOptions& options);

class VcdRecording {
public:
    // Opens the file (throws VcdFileError naming it when it cannot) and starts recording.
    VcdRecording(Board& board, const VcdSetup& setup);
    // Ends the dump at the board's time; a file that could not be written in full is said so.
    ~VcdRecording();
    VcdRecording(const VcdRecording&) = delete;
    VcdRecording& operator=(const VcdRecording&) = delete;

private:
    std::string path_;
    std::FILE* file_;
    std::unique_ptr<VcdWriter> writer_;
    std::unique_ptr<BoardSignals> signals_;
};

}  // namespace ev40
