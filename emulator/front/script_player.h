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
    // "demo.script:3: waited 60000 ms for \"TEXT\"; the console's last line was \"...\""
    std::string failure() const override { return failure_; }

private:
    // True when the command at next_ has finished.
    bool run_current(Session& session);
    // For a bounded wait that has not ended: gives up once its bound has passed.
    void check_bound(Session& session, const std::string& awaited);

    std::vector<StylusCommand> commands_;
    std::string file_;
    size_t next_ = 0;
    bool started_ = false;      // the current command has begun
    uint64_t until_ps_ = 0;     // end of a wait, of a tap's hold, or of a wait's bound
    size_t console_from_ = 0;   // wait-console looks at what came after the last match
    std::vector<std::string> files_;
    std::string failure_;
};

}  // namespace ev40
