/*
 * Parses TIME:FILE options and writes the panel's picture when its time has come. The constructor
 * sorts the list latest first, so poll() can take due entries off the back and not_taken() reads
 * it backwards.
 */
#include "front/timed_snapshots.h"

#include <algorithm>
#include <cstdlib>

#include "core/clock.h"
#include "front/board_io.h"
#include "front/file_extension.h"
#include "front/png_file.h"
#include "front/session.h"

namespace ev40 {

std::optional<TimedSnapshot> parse_timed_snapshot(const std::string& text)
{
    const std::optional<TimedSnapshot> t = parse_timed_file(text);
    if (!t || !has_extension(t->file, ".png")) return std::nullopt;
    return t;
}

std::optional<TimedSnapshot> parse_timed_file(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    std::string time = text.substr(0, colon);
    const std::string file = text.substr(colon + 1);
    double scale = 1.0;
    // "ms" is tried before "s", since "2500ms" ends in both.
    if (time.size() > 2 && time.compare(time.size() - 2, 2, "ms") == 0) {
        scale = 1e-3;
        time.resize(time.size() - 2);
    } else if (time.back() == 's') {
        time.pop_back();
    }
    // Keeps strtod from accepting signs, exponents, hexadecimal, "inf" or "nan".
    if (time.empty() || time.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double seconds = std::strtod(time.c_str(), &end) * scale;
    // A second dot, as in "1.2.3", stops strtod early and shows in *end. The upper limit of 1e6
    // seconds is 1e18 picoseconds, which fits in uint64_t.
    if (*end != '\0' || seconds < 0 || seconds > 1e6) return std::nullopt;
    return TimedSnapshot{uint64_t(seconds * double(Clock::kPicosPerSecond)), file};
}

TimedSnapshots::TimedSnapshots(std::vector<TimedSnapshot> snapshots) : pending_(std::move(snapshots))
{
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const TimedSnapshot& a, const TimedSnapshot& b) { return a.ps > b.ps; });
}

void TimedSnapshots::poll(Session& session)
{
    while (!pending_.empty() && pending_.back().ps <= session.now_ps()) {
        write_panel_png(pending_.back().file, board_io::panel(session.board()));
        written_.push_back(pending_.back().file);
        pending_.pop_back();
    }
}

}  // namespace ev40
