/*
 * Runs two test programs on the emulated board and sets host time against virtual time. The tone
 * runs to main's return, while the EEPROM writer is stopped after a fixed virtual time, once with
 * a backing file and once without in each round. Both helpers start the stopwatch after the board
 * is built and throw on an unexpected outcome, so a failed run gives no figure.
 */
#include "iic_iis_speed.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_timing.h"
#include "board/board.h"
#include "front/run/eeprom_file.h"

namespace ev40::bench {

namespace {
const std::string kImages = EV40_TEST_IMAGES_DIR;
constexpr double kWriterSeconds = 2;  // virtual, of page writes

// Host seconds of the tone, from main to its return (half a virtual second).
double tone_host_seconds()
{
    Board board(kImages + "/iis_tone.elf", BoardOptions{.load_pictures = false, .fast_forward = true});
    uint64_t frames = 0;
    board.set_sound_sink([&frames](const SoundFrame&) { ++frames; });
    const Stopwatch watch;
    const RunResult r = board.run();
    const double host = watch.seconds();
    if (r.outcome != Outcome::MainReturned || frames == 0) throw std::runtime_error("iic-iis: the tone: " + r.message);
    return host;
}

// Host seconds of kWriterSeconds of page writes, with the EEPROM kept in `file` or in no file.
double writer_host_seconds(const std::string& file, uint64_t& write_cycles)
{
    std::unique_ptr<EepromFile> kept;  // outlives the board
    Board board(kImages + "/eeprom_writer.elf", BoardOptions{.load_pictures = false, .fast_forward = true});
    if (!file.empty()) kept = std::make_unique<EepromFile>(file, board.devices().eeprom());
    write_cycles = 0;
    uint64_t seen = board.devices().eeprom().write_cycle_end_ps();
    const Stopwatch watch;
    while (board.clock().seconds() < kWriterSeconds) {
        // Runs in slices of 1 ms of virtual time and looks after each whether the end time of the
        // write cycle has moved, so one slice adds at most one cycle.
        const RunResult r = board.run_until_picoseconds(board.clock().picoseconds() + Clock::kPicosPerSecond / 1000);
        // Reaching the end of the slice is the normal outcome here; the program stopping for
        // another reason is an error.
        if (r.outcome != Outcome::Timeout) throw std::runtime_error("iic-iis: the writer: " + r.message);
        if (board.devices().eeprom().write_cycle_end_ps() != seen) {
            seen = board.devices().eeprom().write_cycle_end_ps();
            ++write_cycles;
        }
    }
    return watch.seconds();
}
}  // namespace

void measure_iic_iis(Results& results)
{
    const double tone = best_of(kRepeats, tone_host_seconds);
    // The tone lasts 0.5 virtual seconds, so 0.05 s of host time gives 10.
    results.add_value("emulator.iis_tone_speed_x", 0.5 / tone, "x");

    // The process id keeps benchmarks running at the same time from sharing a file.
    const std::string file =
        (std::filesystem::temp_directory_path() / ("ev40_bench_eeprom_" + std::to_string(getpid()) + ".bin")).string();
    uint64_t cycles = 0;
    const auto [with_file, without] = best_of_each(
        kRepeats, [&] { return writer_host_seconds(file, cycles); }, [&] { return writer_host_seconds("", cycles); });
    std::filesystem::remove(file);
    results.add_value("emulator.eeprom_write_cycles_per_host_s", double(cycles) / with_file, "1/s");
    results.add_ratio("emulator.eeprom_file_host_ratio", with_file, without, "s");
}

}  // namespace ev40::bench
