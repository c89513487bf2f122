// Plays a stylus script against a session, command after command, in virtual time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "front/session.h"
#include "front/stylus_driver.h"
#include "front/stylus_script.h"

namespace ev40 {

class ScriptPlayer : public StylusDriver {
public:
    ScriptPlayer(std::vector<StylusCommand> commands, std::string file);

    // Does everything that is due at the session's current time. Throws ImageFileError when
    // a snapshot cannot be written.
    void poll(Session& session) override;
    bool done() const override { return next_ >= commands_.size(); }
    // "demo.script:12 wait-idle", for progress and for the reason a run stopped.
    std::string current() const override;
    std::vector<std::string> files_written() const override { return files_; }

private:
    // True when the command at next_ has finished.
    bool run_current(Session& session);

    std::vector<StylusCommand> commands_;
    std::string file_;
    size_t next_ = 0;
    bool started_ = false;      // the current command has begun
    uint64_t until_ps_ = 0;     // end of a wait or of a tap's hold
    size_t console_from_ = 0;   // wait-console looks at what came after the last match
    std::vector<std::string> files_;
};

}  // namespace ev40
