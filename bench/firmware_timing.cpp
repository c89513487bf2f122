/*
 * Measures the firmware in the board's virtual time, so the host's speed has no part in the
 * figures. measure_transitions() lets an AlbumUser drive a whole album round while a CallTimeline
 * records main's calls, then derives durations from the recorded entries. measure_delays()
 * compares one delay function with the clock and with timer 3. measure_image_size() runs nothing
 * and reads section sizes from the ELF file.
 */
#include "firmware_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "album_user.h"
#include "board/board.h"
#include "call_timeline.h"
#include "harness/firmware_test.h"

namespace ev40::bench {

namespace {
constexpr double kPsPerMs = 1e9;
constexpr int kPacks = 29;
// The common prefix "efecto" matters: measure_transitions() and CallTimeline recognise effects by
// it.
const char* const kEffects[] = {"efectoNulo",       "efectoCuadradoEntrante", "efectoCuadradoSaliente",
                                "efectoFlash",      "efectoBarras",           "efectoPeine",
                                "efectoEmpuje",     "efectoBarrido",          "efectoRevelado",
                                "efectoCobertura",  "efectoDivisionEntrante", "efectoDivisionSaliente"};

// b must not be earlier than a, as the times are unsigned. 1e9 and 3.5e9 ps give 2.5 ms.
double ms_between(const TimedCall& a, const TimedCall& b) { return double(b.ps - a.ps) / kPsPerMs; }

std::string pack_name(int pack, const TimedCall& effect)
{
    // Pack 3 shown by efectoBarras with r1 = 2 becomes "pack03_efectoBarras_2"; the pack number
    // keeps names apart when an effect recurs.
    char name[96];
    std::snprintf(name, sizeof name, "pack%02d_%s_%u", pack, effect.function.c_str(), effect.r1);
    return name;
}

// One album round with fast-forward on (it changes no virtual time: see the equivalence
// test), main's calls recorded.
void play_round(Board& board, CallTimeline& timeline)
{
    // Its default number of packs has to agree with kPacks.
    AlbumUser user(board);
    const RunResult r = board.run(RunLimits{.max_seconds = 600});
    // Both ends are needed: main can return without the user having got through the stages, and
    // the time limit can stop the run first.
    if (r.outcome != Outcome::MainReturned || user.stage() != AlbumUser::Stage::Done)
        throw std::runtime_error("album round: " + r.message + " (" + user.describe() + ")");
    if (timeline.calls_of("ts_timeout_getpos").size() < size_t(kPacks))
        throw std::runtime_error("album round: fewer than 29 transitions recorded");
}
}  // namespace

void measure_transitions(Results& results)
{
    Board board(firmware_elf_path(), BoardOptions{.fast_forward = true});
    std::vector<std::string> watched(std::begin(kEffects), std::end(kEffects));
    watched.insert(watched.end(), {"ts_getpos", "ts_timeout_getpos", "lcd_bmp2photo"});
    CallTimeline timeline(board, watched);
    play_round(board, timeline);
    const auto& calls = timeline.calls();

    // Start-up: main's own wait for the title-page touch begins once the page is drawn.
    const int title = timeline.next("ts_getpos", 0);
    // Each search starts after the previous hit, and a miss passes -1 down the chain, so testing
    // first_effect covers all three.
    const int first_photo = title < 0 ? -1 : timeline.next("lcd_bmp2photo", size_t(title) + 1);
    const int first_effect = first_photo < 0 ? -1 : timeline.next("efectoNulo", size_t(first_photo) + 1);
    if (first_effect < 0) throw std::runtime_error("start-up calls not seen");
    // Counted from virtual time zero, so the entry time is itself the duration.
    results.add_value("firmware.boot_to_title_ms", double(calls[size_t(title)].ps) / kPsPerMs, "ms");
    results.add_value("firmware.album_construction_ms", ms_between(calls[size_t(first_photo)], calls[size_t(first_effect)]),
                      "ms");

    // Each transition ends where main starts the time-out wait.
    double worst = 0;
    std::string worst_name;
    int pack = 0;
    for (size_t i = size_t(first_effect); i < calls.size() && pack < kPacks; ++i) {
        if (calls[i].function.rfind("efecto", 0) != 0) continue;
        // The search starts after the effect, so this is the wait that closes its transition.
        const int wait = timeline.next("ts_timeout_getpos", i + 1);
        if (wait < 0) break;
        const double duration = ms_between(calls[i], calls[size_t(wait)]);
        // The wait's pause_ms holds the pauses since the recorded call before it, which is the
        // effect. An effect lasting 1200 ms with 1000 ms of pauses has the ratio 1.2.
        const double pauses = double(calls[size_t(wait)].pause_ms);
        const std::string name = pack_name(pack, calls[i]);
        if (pauses > 0) {
            results.add_ratio("firmware.transition_ratio." + name, duration, pauses, "ms");
            if (duration / pauses > worst) {
                worst = duration / pauses;
                worst_name = name;
            }
        } else {
            // Without pauses there is nothing to divide by, so the plain duration is reported and
            // the maximum ignores this pack.
            results.add_value("firmware.transition_ms." + name, duration, "ms");
        }
        ++pack;
    }
    results.add_value("firmware.transition_ratio_max", worst, "ratio (" + worst_name + ")");
}

void measure_delays(Results& results)
{
    Board board(firmware_elf_path(), BoardOptions{.load_pictures = false, .fast_forward = true});
    // The delay depends on the clock setup and the calibration these two calls make, so they come
    // first.
    board.call("sys_init");
    board.call("timers_init");
    double worst = 0;
    for (uint32_t n : {1u, 10u, 100u, 1000u}) {
        board.call("timer3_start");
        // The cycles are read between the timer's start and stop calls, so they cover the delay
        // call alone.
        const uint64_t c1 = board.clock().cycles();
        board.call("sw_delay_ms", n);
        const uint64_t c2 = board.clock().cycles();
        const uint32_t ticks = board.call("timer3_stop");  // 0.1 ms each
        // At 64 MHz, 640000 cycles are 10 ms.
        const double exact_ms = double(c2 - c1) * 1000.0 / board.clock().mclk_hz();
        // Signed: 10.1 ms for n = 10 is +1 %, 9.9 ms is -1 %. The worst case below takes the
        // magnitude and leaves out n = 1, which still has its own figure.
        const double error = (exact_ms - n) / n * 100.0;
        const std::string suffix = ".n" + std::to_string(n);
        results.add_value("firmware.sw_delay_ms" + suffix, exact_ms, "ms");
        results.add_value("firmware.sw_delay_timer3_ms" + suffix, ticks / 10.0, "ms");
        results.add_value("firmware.sw_delay_error_pct" + suffix, error, "%");
        if (n >= 10) worst = std::max(worst, std::fabs(error));
    }
    results.add_value("firmware.sw_delay_error_pct", worst, "% (worst of n = 10, 100, 1000)");
}

void measure_image_size(Results& results)
{
    const ElfImage image = ElfImage::load(firmware_elf_path());
    auto size_of = [&](const char* name) {
        const ElfSection* s = image.section(name);
        // A section the image lacks counts as 0 bytes and doesn't fail the group.
        return s ? double(s->size) : 0.0;
    };
    for (const char* name : {".text", ".rodata", ".data", ".bss", ".lcdbuffer"})
        results.add_value(std::string("firmware.section") + name + "_bytes", size_of(name), "bytes");
    results.add_value("firmware.text_bytes", size_of(".text") + size_of(".rodata"), "bytes (.text + .rodata)");
}

}  // namespace ev40::bench
