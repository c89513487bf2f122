// Where a run starts, as an input log names it: the image and the pictures of the board, and
// main or the save state it was loaded from. A replay is refused where the log names another
// start than the run's, as a state of another image is.
#pragma once

#include <string>

#include "front/recording/input_log.h"

namespace ev40 {

class Board;

// The origin of a run of `board`, started from the state file `loaded_state` ("" for main).
InputLogOrigin origin_of(Board& board, const std::string& loaded_state);
// "" when a log of `origin` fits a run of `board` from `loaded_state`, else what does not:
// "a log of a run of another image than this board's (build/firmware/varn.elf)".
std::string origin_mismatch(const InputLogOrigin& origin, Board& board, const std::string& loaded_state);

}  // namespace ev40
