/*
 * Turns values and raw bytes into message text and collects reports, each stamped with the PC and
 * the clock's time as it is added. A report goes to the sink first and is then kept only while
 * there is room, so count covers the kept ones alone.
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
        // Where char is signed, 0xe9 would reach snprintf negative and print as ffffffe9; the cast
        // keeps it at two digits.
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
    char head[96];
    std::snprintf(head, sizeof head, "%s at pc 0x%08x, %.3f ms: ",
                  severity == Severity::Error ? "error" : "warning", pc, time_ms);
    return head + text;
}

size_t Diagnostics::count(Report::Severity severity) const
{
    return size_t(std::count_if(reports_.begin(), reports_.end(),
                                [&](const Report& r) { return r.severity == severity; }));
}

void Diagnostics::add(Report::Severity severity, const std::string& text)
{
    // Without a PC callback the report carries 0.
    Report report{severity, text, pc_ ? pc_() : 0, clock_.cycles(), clock_.milliseconds()};
    if (sink_) sink_(report);
    // A firmware stuck in a loop of bad accesses must not exhaust the host's memory.
    if (reports_.size() < kMaxKept) reports_.push_back(std::move(report));
}

}  // namespace ev40
