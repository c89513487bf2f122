/*
 * Renders one finished profile as Callgrind text, folded stacks or Chrome trace JSON, and writes
 * the one that the path's name selects. write_profile asks profile_format for the kind, builds the
 * whole text in memory and hands it over in a single call. The profile's tables refer to each
 * other by index: Callgrind is built from lines and calls, the folded text from the tree of nodes,
 * the trace from time spans and device events.
 */
#include "front/run/profile_files.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <numeric>

#include "front/cli/user_files.h"
#include "front/media/file_extension.h"

namespace ev40 {

namespace {
std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (uint8_t(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uint8_t(c)));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Keeps full picosecond precision by splitting with integers instead of going through a double:
// 2000005 ps gives "2.000005". Without the six-digit padding it would read "2.5".
std::string microseconds(uint64_t ps)
{
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%06" PRIu64, ps / 1'000'000, ps % 1'000'000);
    return text;
}

// The lines of each function, in order of file and line.
std::vector<std::vector<uint32_t>> lines_by_function(const Profile& p)
{
    std::vector<std::vector<uint32_t>> by(p.functions.size());
    for (uint32_t i = 0; i < p.lines.size(); ++i) by[p.lines[i].function].push_back(i);
    for (auto& lines : by)
        std::sort(lines.begin(), lines.end(), [&p](uint32_t a, uint32_t b) {
            const SourceLine& x = p.lines[a].where;
            const SourceLine& y = p.lines[b].where;
            return x.file != y.file ? x.file < y.file : x.line < y.line;
        });
    return by;
}
}  // namespace

std::optional<ProfileFormat> profile_format(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string prefix = "callgrind.out.";
    // Something must follow the prefix, so plain "callgrind.out." is not taken. This test comes
    // first, so callgrind.out.x.json is still Callgrind.
    if ((name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) || has_extension(name, ".callgrind"))
        return ProfileFormat::Callgrind;
    if (has_extension(name, ".folded")) return ProfileFormat::Folded;
    if (has_extension(name, ".json")) return ProfileFormat::ChromeTrace;
    return std::nullopt;
}

std::string callgrind_text(const Profile& p, const std::string& command)
{
    std::string out = "# callgrind format\nversion: 1\ncreator: ev40\ncmd: " + command +
                      "\npositions: line\nevents: Cycles\nsummary: " + std::to_string(p.total_cycles) + "\n";
    // Indexes the calls by the line they are made from, so that each line can list its own below
    // without a search.
    std::vector<std::vector<uint32_t>> calls_from(p.lines.size());
    for (uint32_t i = 0; i < p.calls.size(); ++i) calls_from[p.calls[i].site].push_back(i);
    const std::vector<std::vector<uint32_t>> lines = lines_by_function(p);
    for (uint32_t f = 0; f < p.functions.size(); ++f) {
        const Profile::Function& fn = p.functions[f];
        // The file a reader of the output assumes at this point, starting with the function's own.
        uint32_t file = fn.first.file;
        out += "\nfl=" + p.files[file] + "\nfn=" + fn.name + "\n";
        for (const uint32_t l : lines[f]) {
            const Profile::Line& line = p.lines[l];
            if (line.self == 0 && calls_from[l].empty()) continue;
            // Lines of one function can lie in several files; fi= is written only when the file
            // changes, a change back included.
            if (line.where.file != file) {
                file = line.where.file;
                out += "fi=" + p.files[file] + "\n";
            }
            if (line.self) out += std::to_string(line.where.line) + " " + std::to_string(line.self) + "\n";
            for (const uint32_t c : calls_from[l]) {
                const Profile::Call& call = p.calls[c];
                const Profile::Function& callee = p.functions[call.callee];
                out += "cfi=" + p.files[callee.first.file] + "\ncfn=" + callee.name + "\ncalls=" +
                       std::to_string(call.count) + " " + std::to_string(callee.first.line) + "\n" +
                       std::to_string(line.where.line) + " " + std::to_string(call.inclusive) + "\n";
            }
        }
    }
    return out + "\ntotals: " + std::to_string(p.total_cycles) + "\n";
}

std::string folded_text(const Profile& p)
{
    // A node's path is its parent's and its own name; parents come before their children.
    std::vector<std::string> paths(p.nodes.size());
    std::string out;
    // Node 0 is the root and gets no name, so stacks begin at its children.
    for (uint32_t n = 1; n < p.nodes.size(); ++n) {
        const Profile::Node& node = p.nodes[n];
        paths[n] = (node.parent == 0 ? "" : paths[node.parent] + ";") + p.functions[node.function].name;
        // Only self cycles are written, since readers add up the children's themselves; a node
        // without any still needs its path for its children.
        if (node.self) out += paths[n] + " " + std::to_string(node.self) + "\n";
    }
    return out;
}

std::string chrome_trace_text(const Profile& p, const std::vector<DeviceEvent>& devices)
{
    // These track numbers must match the tid values spelled out in the thread_name records below.
    constexpr int kProgram = 1, kExceptions = 2;
    std::string out = "{\"displayTimeUnit\":\"ns\",\"otherData\":{\"total_cycles\":" + std::to_string(p.total_cycles) +
                      "},\"traceEvents\":[\n"
                      "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"args\":{\"name\":\"ev40 board\"}},\n"
                      "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":1,\"args\":{\"name\":\"program\"}},\n"
                      "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":2,\"args\":{\"name\":\"exception handlers\"}}";
    for (const Profile::Span& s : p.spans)
        out += ",\n{\"name\":" + json_string(p.functions[s.function].name) + ",\"cat\":\"function\",\"ph\":\"X\",\"ts\":" +
               microseconds(s.start_ps) + ",\"dur\":" + microseconds(s.end_ps - s.start_ps) +
               ",\"pid\":1,\"tid\":" + std::to_string(s.exception ? kExceptions : kProgram) +
               ",\"args\":{\"cycles\":" + std::to_string(s.cycles) + "}}";
    std::map<std::string, int> tracks;
    for (const DeviceEvent& e : devices) {
        // The first device track gets 3, the next 4: the size is read before the insertion, and
        // for a known track emplace keeps the old number.
        auto [it, added] = tracks.emplace(e.track, kExceptions + 1 + int(tracks.size()));
        const std::string tid = std::to_string(it->second);
        if (added)
            out += ",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":" + tid + ",\"args\":{\"name\":" +
                   json_string(e.track) + "}}";
        // An event whose end is not after its start becomes an instant mark ("i") instead of a
        // span.
        out += ",\n{\"name\":" + json_string(e.name) + ",\"cat\":\"device\",\"ts\":" + microseconds(e.start_ps) +
               (e.end_ps > e.start_ps ? ",\"ph\":\"X\",\"dur\":" + microseconds(e.end_ps - e.start_ps)
                                      : std::string(",\"ph\":\"i\",\"s\":\"t\"")) +
               ",\"pid\":1,\"tid\":" + tid + "}";
    }
    return out + "\n]}\n";
}

void write_profile(const std::string& path, const Profile& profile, const std::string& command,
                   const std::vector<DeviceEvent>& devices)
{
    std::string text;
    // Needs a path that profile_format accepts; the result is used without a check.
    switch (*profile_format(path)) {
    case ProfileFormat::Callgrind: text = callgrind_text(profile, command); break;
    case ProfileFormat::Folded: text = folded_text(profile); break;
    case ProfileFormat::ChromeTrace: text = chrome_trace_text(profile, devices); break;
    }
    write_file_replacing(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string profile_summary(const Profile& p, size_t rows)
{
    const std::vector<uint64_t> self = p.self_by_function();
    std::vector<uint32_t> order(p.functions.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&self](uint32_t a, uint32_t b) { return self[a] > self[b]; });
    char line[256];
    std::snprintf(line, sizeof line, "ev40: profile: %" PRIu64 " cycles in %.6f s of virtual time; most self cycles:\n",
                  p.total_cycles, double(p.end_ps - p.start_ps) / 1e12);
    std::string out = line;
    for (size_t i = 0; i < std::min(rows, order.size()); ++i) {
        const uint32_t f = order[i];
        // A run of no cycles shows 0 % instead of dividing by zero.
        const double share = p.total_cycles ? 100.0 * double(self[f]) / double(p.total_cycles) : 0;
        std::snprintf(line, sizeof line, "ev40:   %14" PRIu64 " cycles %5.1f %% %10" PRIu64 " calls  %s\n", self[f], share,
                      p.functions[f].calls, p.functions[f].name.c_str());
        out += line;
    }
    return out;
}

}  // namespace ev40
