// --snapshot-at T:FILE.png: pictures of the panel at given virtual times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ev40 {

class Session;

struct TimedSnapshot {
    uint64_t ps;
    std::string file;
};

// "2.5:shot.png", "2.5s:shot.png" or "2500ms:shot.png"; nullopt for anything else.
std::optional<TimedSnapshot> parse_timed_snapshot(const std::string& text);
// TIME:FILE with any file name (a save state), TIME as above.
std::optional<TimedSnapshot> parse_timed_file(const std::string& text);

class TimedSnapshots {
public:
    explicit TimedSnapshots(std::vector<TimedSnapshot> snapshots);
    // Writes every snapshot whose time has come; throws ImageFileError.
    void poll(Session& session);
    const std::vector<std::string>& files_written() const { return written_; }
    // Those whose time the run did not reach, earliest first.
    std::vector<TimedSnapshot> not_taken() const { return {pending_.rbegin(), pending_.rend()}; }

private:
    std::vector<TimedSnapshot> pending_;  // latest first
    std::vector<std::string> written_;
};

}  // namespace ev40
