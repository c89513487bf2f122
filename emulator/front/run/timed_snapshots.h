// --snapshot-at T:FILE.png: pictures of the panel at given virtual times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ev40 {

class Session;

struct TimedSnapshot {
    static constexpr uint64_t kAtTheEnd = UINT64_MAX;  // the panel as the run ends
    uint64_t ps;
    std::string file;
};

// A virtual time as the options take it: "2.5", "2.5s" or "2500ms", up to 1e6 s; in picoseconds.
std::optional<uint64_t> parse_virtual_time(std::string text);
// "2.5:shot.png", "2.5s:shot.png", "2500ms:shot.png" or "end:shot.png"; nullopt for anything
// else.
std::optional<TimedSnapshot> parse_timed_snapshot(const std::string& text);
// TIME:FILE with any file name (a save state), TIME as above.
std::optional<TimedSnapshot> parse_timed_file(const std::string& text);

class TimedSnapshots {
public:
    explicit TimedSnapshots(std::vector<TimedSnapshot> snapshots);
    // Writes every snapshot whose time has come; throws ImageFileError.
    void poll(Session& session);
    // The run has ended: writes those taken at its end.
    void finish(Session& session);
    const std::vector<std::string>& files_written() const { return written_; }
    // Those whose time the run did not reach, earliest first.
    std::vector<TimedSnapshot> not_taken() const { return {pending_.rbegin(), pending_.rend()}; }

private:
    void take(Session& session, const TimedSnapshot& snapshot);

    std::vector<TimedSnapshot> pending_;  // latest first
    std::vector<std::string> written_;
};

}  // namespace ev40
