/*
 * Turns a message into a report stamped with the pc, clock time and function name of the moment,
 * hands it to the sink, then stores it. The text helpers render numbers and raw bytes for such
 * messages. Without a pc source the pc is 0, and without a function source the name stays empty.
 */
#include "core/diagnostics.h"

#include <algorithm>
#include <cstdio>

#include "core/clock.h"

namespace ev40 {

std::string hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

std::string printable(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        // Where char is signed, byte 0xe9 would be negative and print as ffffffe9; unsigned, it
        // gives \xe9.
        const uint8_t b = uint8_t(c);
        if (b >= 0x20 && b < 0x7f) {
            out += c;
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", b);
        out += escape;
    }
    return out;
}

std::string quoted(std::string_view text) { return "\"" + printable(text) + "\""; }

std::string Report::format() const
{
    char time[48];
    std::snprintf(time, sizeof time, ", %.3f ms: ", time_ms);
    return std::string(severity == Severity::Error ? "error" : "warning") + " at pc " + hex32(pc) +
           (function.empty() ? "" : " (" + function + ")") + time + text;
}

// Counts stored reports only, so the result stops growing at kMaxKept.
size_t Diagnostics::count(Report::Severity severity) const
{
    return size_t(std::count_if(reports_.begin(), reports_.end(),
                                [&](const Report& r) { return r.severity == severity; }));
}

void Diagnostics::add(Report::Severity severity, const std::string& text)
{
    const uint32_t pc = pc_ ? pc_() : 0;
    Report report{severity, text, pc, clock_.cycles(), clock_.milliseconds(), function_ ? function_(pc) : ""};
    // The sink comes before the move below empties the report, and still gets those past the
    // limit.
    if (sink_) sink_(report);
    // A firmware stuck in a loop of bad accesses must not exhaust the host's memory.
    if (reports_.size() < kMaxKept) reports_.push_back(std::move(report));
}

}  // namespace ev40
