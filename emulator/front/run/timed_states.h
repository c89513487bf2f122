// --save-state-at T:FILE: save states of the whole board at given virtual (board) times.
#pragma once

#include <string>
#include <vector>

#include "front/run/timed_snapshots.h"

namespace ev40 {

class Session;

class TimedStates {
public:
    explicit TimedStates(std::vector<TimedSnapshot> states);
    // Writes every state whose time has come; throws StateFileError.
    void poll(Session& session);
    const std::vector<std::string>& files_written() const { return written_; }

private:
    std::vector<TimedSnapshot> pending_;  // latest first
    std::vector<std::string> written_;
};

}  // namespace ev40
