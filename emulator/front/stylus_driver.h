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
};

}  // namespace ev40
