// The stylus-script parser on arbitrary text: a script it cannot take must be refused with a
// ScriptError naming a line; what it accepts must lie on the screen, every wait for the console,
// for idleness or for the end must have a bound, levels must be grey levels, nothing may
// follow expect-exit, within only comes first, and expect-mem reads a word of memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "front/scripts/stylus_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const auto commands =
            ev40::parse_stylus_script(std::string(reinterpret_cast<const char*>(data), size), "fuzz.script");
        using Kind = ev40::StylusCommand::Kind;
        for (size_t i = 0; i < commands.size(); ++i) {
            const ev40::StylusCommand& c = commands[i];
            const bool positioned = c.kind == Kind::Tap || c.kind == Kind::Press || c.kind == Kind::Move ||
                                    c.kind == Kind::ExpectPixel || c.kind == Kind::ExpectRegion;
            if (positioned && (c.x < 0 || c.x > 319 || c.y < 0 || c.y > 239)) __builtin_trap();
            if (c.kind == Kind::ExpectRegion &&
                (c.width < 1 || c.height < 1 || c.x + c.width > 320 || c.y + c.height > 240))
                __builtin_trap();
            const bool levelled = c.kind == Kind::ExpectPixel || c.kind == Kind::ExpectRegion;
            if (levelled && (c.value < 0 || c.value > 15)) __builtin_trap();
            const bool bounded = c.kind == Kind::WaitConsole || c.kind == Kind::WaitIdle ||
                                 c.kind == Kind::ExpectConsole || c.kind == Kind::ExpectNoConsole ||
                                 c.kind == Kind::ExpectExit;
            if (bounded && c.ms == 0) __builtin_trap();
            const bool texted = c.kind == Kind::Send || c.kind == Kind::ExpectConsole ||
                                c.kind == Kind::ExpectNoConsole;
            if (texted && c.text.empty()) __builtin_trap();
            if (c.kind == Kind::ExpectExit && i + 1 != commands.size()) __builtin_trap();
            if (c.kind == Kind::Within && i != 0) __builtin_trap();
            if (c.kind == Kind::ExpectMem && (c.address % 4 || (c.address >= 0x200000 && (c.address < 0x0c000000 ||
                                                                                         c.address > 0x0c7ffffc))))
                __builtin_trap();
            if (c.kind == Kind::ExpectVar && c.text.empty()) __builtin_trap();
        }
    } catch (const ev40::ScriptError&) {
    }
    return 0;
}
