// Plays a stylus script against a session, command after command, in virtual time, and checks
// its expectations.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "front/run/session.h"
#include "front/run/stylus_driver.h"
#include "front/scripts/stylus_script.h"

namespace ev40 {

struct ScriptPlayerOptions {
    // Where a screen that differs from its golden picture leaves FILE.actual.png and FILE.diff.png.
    std::string out_dir = "out";
    // expect-screen writes the golden picture instead of comparing with it.
    bool update_golden = false;
};

// The files a script names, checked before its run: snapshots and, with update_golden, golden
// pictures go into directories that exist; otherwise each golden picture is a PNG of the
// panel's 320 x 240 pixels. Returns "" when all are fine, else one line:
// "demo.script:4: expect-screen \"title.png\": ...".
std::string script_files_problem(const std::vector<StylusCommand>& commands, const std::string& script,
                                 bool update_golden);

// The variables a script's expect-var names, checked against the image before its run: a
// symbol of it, a variable of 1, 2, 4 or 8 bytes, the value in its range. "" or one line.
std::string script_symbols_problem(const std::vector<StylusCommand>& commands, const std::string& script,
                                   const ElfImage& image);

class ScriptPlayer : public StylusDriver {
public:
    ScriptPlayer(std::vector<StylusCommand> commands, std::string file, ScriptPlayerOptions options = {});

    // Does everything that is due at the session's current time. Throws ImageFileError when
    // a snapshot or a picture of a screen expectation cannot be written.
    void poll(Session& session) override;
    bool done() const override { return next_ >= commands_.size(); }
    // "demo.script:12 wait-idle", for progress and for the reason a run stopped.
    std::string current() const override;
    std::vector<std::string> files_written() const override { return files_; }
    // "demo.script:3: waited 60000 ms for \"TEXT\"; the console's last line was \"...\"", or
    // "demo.script:7: expected ..., found ..."
    std::string failure() const override { return failure_; }
    int failure_status() const override { return failure_status_; }
    bool expected_the_end() const override;

    // Where a golden picture named in a script lies: beside the script.
    static std::string golden_path(const std::string& script, const std::string& picture);

private:
    // True when the command at next_ has finished.
    bool run_current(Session& session);
    bool check_console(Session& session, const StylusCommand& c, bool first);
    bool check_no_console(Session& session, const StylusCommand& c, bool first);
    bool check_exit(Session& session, const StylusCommand& c, bool first);
    void check_screen(Session& session, const StylusCommand& c);
    void check_pixels(Session& session, const StylusCommand& c);
    void check_segs(Session& session, const StylusCommand& c);
    void check_led(Session& session, const StylusCommand& c);
    void check_var(Session& session, const StylusCommand& c);
    void check_mem(Session& session, const StylusCommand& c);
    void send(Session& session, const StylusCommand& c);
    // For a bounded wait that has not ended: gives up once its bound has passed.
    void check_bound(Session& session, const std::string& awaited);
    // "FILE:LINE: expected WHAT, found FOUND": the script stops with status 1.
    void expectation_failed(const std::string& what, const std::string& found);

    std::vector<StylusCommand> commands_;
    std::string file_;
    ScriptPlayerOptions options_;
    size_t next_ = 0;
    bool started_ = false;      // the current command has begun
    uint64_t until_ps_ = 0;     // end of a wait, of a tap's hold, or of a wait's bound
    uint64_t bound_ps_ = 0;     // end of the script's whole bound, from its first poll
    size_t console_from_ = 0;   // console waits and expectations look at what came after the last match
    size_t watch_from_ = 0;     // expect-no-console: the console's length when it began
    std::vector<std::string> files_;
    std::string failure_;
    int failure_status_ = 0;
};

}  // namespace ev40
