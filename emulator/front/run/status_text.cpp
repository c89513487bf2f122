/*
 * Turns the facts of a run into status text and fits that text to a width. status_fields() yields
 * separate fields, which wrap_fields() spreads over lines and join_fields() puts on one.
 * RecentSpeed supplies the speed from a short queue of samples, and place_inspector() decides
 * where the register column goes and how large its text is.
 */
#include "front/run/status_text.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "front/run/pacing.h"

namespace ev40 {

namespace {
const std::string kFieldGap = "   ";

// Drops characters from the end until the rest plus "..." fits; with no room for even one, the
// dots alone remain.
std::string shortened_to_fit(std::string text, int width, const TextMeasure& measure)
{
    if (measure(text) <= width) return text;
    while (!text.empty() && measure(text + "...") > width) text.pop_back();
    return text + "...";
}
// The report's parts ("main returned at pc 0x00001008", "mode SVC", "117178.477 ms"), each a
// field, so that it wraps where it reads well.
std::vector<std::string> ending_fields(const std::string& time, const std::string& ending)
{
    std::vector<std::string> fields{time, "closing"};
    size_t start = 0;
    // "main returned at pc 0x00001008, mode SVC" becomes two fields; the part after the last
    // comma, or the whole text without one, is added after the loop.
    for (size_t comma; (comma = ending.find(", ", start)) != std::string::npos; start = comma + 2)
        fields.push_back(ending.substr(start, comma - start));
    fields.push_back(ending.substr(start));
    return fields;
}
}  // namespace

void RecentSpeed::sample(double host_seconds, double virtual_seconds)
{
    if (!samples_.empty() && samples_.back().host == host_seconds) {
        samples_.back().virt = virtual_seconds;  // paused, or within the clock's resolution
        return;
    }
    // The oldest sample goes only while the second is itself a full span old. With samples at 0,
    // 0.5, 1.0 and 1.6 s, the one at 0 goes (0.5 <= 0.6) and the ratio covers 1.1 s.
    samples_.push_back({host_seconds, virtual_seconds});
    while (samples_.size() > 2 && samples_[1].host <= host_seconds - kSpanSeconds) samples_.pop_front();
}

std::string RecentSpeed::ratio() const
{
    // sample() merges equal host times, so two samples in order have a host difference above zero.
    if (samples_.size() < 2) return "-";
    return format_ratio(samples_.back().virt - samples_.front().virt, samples_.back().host - samples_.front().host);
}

std::vector<std::string> status_fields(const StatusFacts& facts)
{
    char time[32], pen[32], core[32];
    std::snprintf(time, sizeof time, "%.3f s", facts.virtual_seconds);
    if (!facts.ending.empty()) return ending_fields(time, facts.ending);
    if (facts.pen_down) std::snprintf(pen, sizeof pen, "pen down %d,%d", facts.pen_x, facts.pen_y);
    else std::snprintf(pen, sizeof pen, "pen up");
    std::snprintf(core, sizeof core, "at 0x%08x", unsigned(facts.pc));
    return {time, facts.speed + " real time", facts.state + " (" + facts.pacing + ")", pen,
            facts.function.empty() ? core : "in " + facts.function};
}

std::string demangled_function(const std::string& described)
{
    // Without an offset `plus` is npos, and substr() then takes the whole name.
    const size_t plus = described.find("+0x");
    const std::string name = described.substr(0, plus);
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free below.
    char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !readable) return described;
    std::string out = readable;
    std::free(readable);
    return out + (plus == std::string::npos ? "" : described.substr(plus));
}

InspectorPlace place_inspector(int window_width, int screen_width, int width_per_scale, int large_scale)
{
    const int room = screen_width - window_width;
    // With 200 per scale and a large scale of 2, a window of 1000 on a screen of 1500 gets a
    // column of 400; on a screen of 1250 only scale 1 fits, giving 200.
    for (const int scale : {large_scale, 1})
        if (room >= width_per_scale * scale) return {window_width, width_per_scale * scale, scale, true};
    // Over the window, large text is used only where the column covers at most a third of it.
    const int scale = window_width >= 3 * width_per_scale * large_scale ? large_scale : 1;
    const int width = std::min(window_width, width_per_scale * scale);
    return {window_width - width, width, scale, false};
}

std::vector<std::string> wrap_fields(const std::vector<std::string>& fields, int width, const TextMeasure& measure)
{
    std::vector<std::string> lines;
    for (const std::string& field : fields) {
        const std::string fitted = shortened_to_fit(field, width, measure);
        if (!lines.empty() && measure(lines.back() + kFieldGap + fitted) <= width) lines.back() += kFieldGap + fitted;
        else lines.push_back(fitted);
    }
    return lines;
}

std::string join_fields(const std::vector<std::string>& fields)
{
    std::string line;
    for (const std::string& field : fields) line += (line.empty() ? "" : kFieldGap) + field;
    return line;
}

}  // namespace ev40
