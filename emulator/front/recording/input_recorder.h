// --record-inputs FILE: every input from outside a run takes, written as it enters the board
// (input_log.h), so that a run that ends badly still leaves what it took up to there. When the
// board goes back in time (the window's rewind, a state loaded, a reverse step of the debugger),
// the inputs recorded after the moment it went back to are dropped from the file: the log is
// the run as it ended up, which a replay gives again.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "front/recording/input_log.h"

namespace ev40 {

class GdbTarget;
class Session;

class InputRecorder {
public:
    // Creates the file and writes its header with where the run starts, then takes the
    // session's stylus and serial line; throws UserFileError.
    InputRecorder(const std::string& path, Session& session, const InputLogOrigin& origin = {});
    ~InputRecorder();
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    // The debugger's writes to memory and registers, and its resets, too.
    void watch(GdbTarget& target);
    // Writes the end of the run at the board's cycle now and closes the file; throws
    // UserFileError when the file could not be written whole.
    void finish();
    const std::string& path() const { return path_; }

private:
    void write(const InputEvent& event);
    // Drops the events after `cycle` from the file.
    void forget_after(uint64_t cycle);

    std::string path_;
    Session& session_;
    std::ofstream out_;
    struct Written {
        uint64_t cycle;
        std::streamoff start;  // where its line starts in the file
    };
    std::vector<Written> written_;
    bool finished_ = false;
};

}  // namespace ev40
