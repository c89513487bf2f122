#include "state_speed.h"

#include <stdexcept>
#include <vector>

#include "album_user.h"
#include "bench_timing.h"
#include "harness/firmware_test.h"
#include "history/state_file.h"

namespace ev40::bench {

namespace {
// The count of packs is looked at every 10 ms of virtual time, so the state is taken soon after
// the last one appears.
constexpr uint64_t kSlicePs = Clock::kPicosPerSecond / 100;
constexpr double kMaxVirtualSeconds = 300;
constexpr int kPacks = 5;
constexpr int kRunSeconds = 10;  // of the album, for the cost of periodic saves

// The state of a board in the middle of the album, as a file holds it.
std::vector<uint8_t> mid_album_state(Board& board)
{
    AlbumUser user(board);
    while (user.packs_shown() < kPacks) {
        const RunResult r = board.run_until_picoseconds(board.clock().picoseconds() + kSlicePs);
        if (r.outcome != Outcome::Timeout) throw std::runtime_error("states: " + r.message);
        if (board.clock().seconds() > kMaxVirtualSeconds) throw std::runtime_error("states: " + user.describe());
    }
    return encode_state_file(board);
}

// Host seconds of kRunSeconds of the album from the state, saving one every virtual second
// or none.
double run_from(const std::vector<uint8_t>& state, bool save_every_second)
{
    // A fresh board for each run, built and loaded before the stopwatch starts, so the time covers
    // the play and the saves alone.
    Board board(firmware_elf_path(), BoardOptions{.fast_forward = true});
    decode_state_file(board, state, "mid-album state");
    const Stopwatch watch;
    for (int s = 0; s < kRunSeconds; ++s) {
        board.run_until_picoseconds(board.clock().picoseconds() + Clock::kPicosPerSecond);
        if (save_every_second) (void)encode_state_file(board);
    }
    return watch.seconds();
}
}  // namespace

void measure_state_speed(Results& results)
{
    Board board(firmware_elf_path(), BoardOptions{.fast_forward = true});
    const std::vector<uint8_t> state = mid_album_state(board);
    // A save a virtual second after the one before, as a run saving periodically makes them: it
    // compresses anew what that second wrote.
    (void)encode_state_file(board);
    const double save_s = best_of(kRepeats, [&] {
        board.run_until_picoseconds(board.clock().picoseconds() + Clock::kPicosPerSecond);
        const Stopwatch watch;
        (void)encode_state_file(board);
        return watch.seconds();
    });
    Board other(firmware_elf_path(), BoardOptions{.fast_forward = true});
    const double load_s = best_of(kRepeats, [&] {
        const Stopwatch watch;
        decode_state_file(other, state, "mid-album state");
        return watch.seconds();
    });
    results.add_value("emulator.state_save_ms", save_s * 1000, "ms");
    results.add_value("emulator.state_load_ms", load_s * 1000, "ms");
    results.add_value("emulator.state_bytes", double(state.size()), "bytes");
    const double plain = best_of(kRepeats, [&] { return run_from(state, false); });
    const double saving = best_of(kRepeats, [&] { return run_from(state, true); });
    results.add_ratio("emulator.state_every_second_host_ratio", saving, plain, "s");
}

}  // namespace ev40::bench
