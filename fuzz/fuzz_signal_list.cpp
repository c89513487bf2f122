// `--vcd-signals` and `--strip-signals` lists on arbitrary text: a list is taken only when every
// comma-separated name is a scope or a signal of the board's (in any case); anything else is
// refused with a message naming it, never a crash.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "observe/signal_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<bool> kept;
    try {
        kept = ev40::parse_signal_selection(text);
    } catch (const std::invalid_argument& e) {
        const std::string why = e.what();  // a name with a NUL in it ends the text there
        if (why.rfind("no signal or scope \"", 0) != 0 && why.rfind("an empty name in the list (scopes: ports", 0) != 0)
            __builtin_trap();
        return 0;
    }
    if (kept.size() != ev40::board_signals_list().signals.size()) __builtin_trap();
    bool any = false;
    for (bool k : kept) any = any || k;
    if (!any || text.empty() || text.front() == ',' || text.back() == ',' || text.find(",,") != std::string::npos)
        __builtin_trap();
    return 0;
}
