/*
 * Parses TIME:FILE options and writes the panel to PNG files as the session reaches their times.
 * The pending snapshots lie latest first, so poll() takes the due ones off the back, while
 * kAtTheEnd, the largest time there is, gathers at the front for finish(). A picture shows the
 * panel at the moment of the call, so poll() has to be called as the run advances.
 */
#include "front/run/timed_snapshots.h"

#include <algorithm>
#include <cstdlib>

#include "core/clock.h"
#include "front/media/file_extension.h"
#include "front/media/png_file.h"
#include "front/run/board_io.h"
#include "front/run/session.h"

namespace ev40 {

std::optional<uint64_t> parse_virtual_time(std::string time)
{
    double scale = 1.0;
    // "ms" is tested before "s", which it also ends in: "2500ms" becomes 2500 * 1e-3 = 2.5 s.
    if (time.size() > 2 && time.compare(time.size() - 2, 2, "ms") == 0) {
        scale = 1e-3;
        time.resize(time.size() - 2);
    } else if (!time.empty() && time.back() == 's') {
        time.pop_back();
    }
    // Keeps out signs, exponents and spaces, which strtod() would accept; "1.2.3" passes here and
    // fails at the check of `*end`.
    if (time.empty() || time.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double seconds = std::strtod(time.c_str(), &end) * scale;
    // The bound of 1e6 s keeps the result at or below 1e18 ps, which fits in 64 bits.
    if (*end != '\0' || seconds < 0 || seconds > 1e6) return std::nullopt;
    return uint64_t(seconds * double(Clock::kPicosPerSecond));
}

std::optional<TimedSnapshot> parse_timed_file(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    const std::optional<uint64_t> ps = parse_virtual_time(text.substr(0, colon));
    if (!ps) return std::nullopt;
    return TimedSnapshot{*ps, text.substr(colon + 1)};
}

std::optional<TimedSnapshot> parse_timed_snapshot(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || !has_extension(text.substr(colon + 1), ".png")) return std::nullopt;
    if (text.compare(0, colon, "end") == 0) return TimedSnapshot{TimedSnapshot::kAtTheEnd, text.substr(colon + 1)};
    return parse_timed_file(text);
}

TimedSnapshots::TimedSnapshots(std::vector<TimedSnapshot> snapshots) : pending_(std::move(snapshots))
{
    // Being stable, the sort leaves the snapshots for the end in the order given.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const TimedSnapshot& a, const TimedSnapshot& b) { return a.ps > b.ps; });
}

void TimedSnapshots::poll(Session& session)
{
    while (!pending_.empty() && pending_.back().ps <= session.now_ps()) {
        // Removed only after the write, so a snapshot whose write throws is still listed by
        // not_taken().
        take(session, pending_.back());
        pending_.pop_back();
    }
}

void TimedSnapshots::finish(Session& session)
{
    // Latest first: those at the end lead, in the order given.
    const auto later = std::find_if(pending_.begin(), pending_.end(),
                                    [](const TimedSnapshot& t) { return t.ps != TimedSnapshot::kAtTheEnd; });
    for (auto t = pending_.begin(); t != later; ++t) take(session, *t);
    pending_.erase(pending_.begin(), later);
}

void TimedSnapshots::take(Session& session, const TimedSnapshot& snapshot)
{
    write_panel_png(snapshot.file, board_io::panel(session.board()));
    written_.push_back(snapshot.file);
}

}  // namespace ev40
