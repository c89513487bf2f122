// Whatever moves the stylus in a run: a script, or the built-in tour of the photo frame.
#pragma once

#include <string>
#include <vector>

namespace ev40 {

class Session;

class StylusDriver {
public:
    virtual ~StylusDriver() = default;
    // Does what is due at the session's current time.
    virtual void poll(Session& session) = 0;
    virtual bool done() const = 0;
    // Where it stands, for status lines and for the reason a run stopped.
    virtual std::string current() const = 0;
    virtual std::vector<std::string> files_written() const = 0;
    // Why the driver cannot go on (a wait that ran out of time, an expectation that did not
    // hold), or "" while it can; the run then ends with failure_status().
    virtual std::string failure() const { return ""; }
    virtual int failure_status() const { return 0; }
    // The board's run ended as the driver expected it to: the run succeeded.
    virtual bool expected_the_end() const { return false; }
    // What a headless run that stops once the driver is done says of it.
    virtual std::string end_of_inputs() const { return "script finished"; }
};

}  // namespace ev40
