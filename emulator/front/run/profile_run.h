// The --profile files of a run: the profiler and the devices' tracks on the board from where
// the run starts, and at its end the files written and the summary on standard error.
#pragma once

#include <string>
#include <vector>

#include "board/board.h"
#include "observe/device_tracks.h"
#include "observe/profiler.h"

namespace ev40 {

class ProfileRun {
public:
    // Throws LoadError when the image's line table cannot be read.
    ProfileRun(Board& board, std::vector<std::string> files);

    // Writes every file and prints the summary; returns the files. Throws UserFileError.
    std::vector<std::string> finish();

private:
    Board& board_;
    std::vector<std::string> files_;
    Profiler profiler_;
    DeviceTracks devices_;
};

}  // namespace ev40
