// The stylus-script parser on arbitrary text: a script it cannot take must be refused with a
// ScriptError naming a line; what it accepts must lie on the screen, and every wait for the
// console or for idleness must have a bound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "front/stylus_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const auto commands =
            ev40::parse_stylus_script(std::string(reinterpret_cast<const char*>(data), size), "fuzz.script");
        for (const ev40::StylusCommand& c : commands) {
            const bool positioned = c.kind == ev40::StylusCommand::Kind::Tap ||
                                    c.kind == ev40::StylusCommand::Kind::Press ||
                                    c.kind == ev40::StylusCommand::Kind::Move;
            if (positioned && (c.x < 0 || c.x > 319 || c.y < 0 || c.y > 239)) __builtin_trap();
            const bool bounded = c.kind == ev40::StylusCommand::Kind::WaitConsole ||
                                 c.kind == ev40::StylusCommand::Kind::WaitIdle;
            if (bounded && c.ms == 0) __builtin_trap();
        }
    } catch (const ev40::ScriptError&) {
    }
    return 0;
}
