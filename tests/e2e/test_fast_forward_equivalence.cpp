// Fast-forward is invisible: the boot, the calibration, the title page and the first three
// packs of the album, and the whole round of the album to the menu's "SALIR", run once with it
// and once without, give the same console text, the same panel at every refresh (its picture
// and virtual time), the same touches, the same diagnostics and the same final state
// (registers of every mode, all of SDRAM) at the same virtual time; the first packs also with
// half the cache and the write buffer turned on as the calibration starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../firmware/screen_model.h"
#include "../firmware/stylus.h"
#include "../support/frame_listener.h"
#include "board/board.h"
#include "devices/lcd_controller.h"
#include "devices/system_regs.h"
#include "harness/firmware_test.h"

namespace ev40 {
namespace {

constexpr uint64_t kSlicePs = Clock::kPicosPerSecond / 10;
constexpr uint64_t kMaxPs = 200 * Clock::kPicosPerSecond;  // the whole round takes about 117 s
constexpr uint32_t kRamBase = 0x0c000000;
constexpr uint32_t kRamSize = 8u << 20;

struct Refresh {
    uint64_t cycle, number;
    bool lit;
    size_t pixels;  // hash of the 320 x 240 grey levels
    bool operator==(const Refresh&) const = default;
};

size_t hash_bytes(const uint8_t* data, size_t n)
{
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data), n));
}

// One run of main with a user who calibrates on the marks and touches the title page; it
// counts the calls of one function (the fourth pack's effect, efectoFlash, to know when three
// packs are done; ts_timeout_getpos, called once a pack is shown).
class RecordedRun : public ExecutionObserver {
public:
    RecordedRun(bool fast_forward, const char* counted = "efectoFlash", double pen_period_ms = 2.0)
        : board(firmware_elf_path(), BoardOptions{.fast_forward = fast_forward}), pen(board, pen_period_ms)
    {
        counted_ = board.symbol(counted);
        board.cpu().add_observer(*this);
        stylus::queue_calibration(pen);
        // The title page: its first caption is drawn.
        pen.queue({200, 200, 150, [](Board& b) {
            const auto s = screen::read(b);
            for (int x = 20; x < 60; ++x)
                if (s.pixel(x, 138) == screen::kBlack) return true;
            return false;
        }});
    }
    ~RecordedRun() override { board.cpu().remove_observer(*this); }

    // Runs in fixed slices of virtual time until `done` holds after a slice (or a limit).
    template <typename Done>
    RunResult run_slices(Done done)
    {
        RunResult r{Outcome::Timeout, "", 0};
        while (!done() && board.clock().picoseconds() < kMaxPs) {
            r = board.run_until_picoseconds(board.clock().picoseconds() / kSlicePs * kSlicePs + kSlicePs);
            if (r.outcome != Outcome::Timeout) break;
        }
        return r;
    }

    std::vector<uint32_t> registers()
    {
        std::vector<uint32_t> regs;
        for (unsigned n = 0; n < 16; ++n) regs.push_back(board.cpu().reg(n));
        regs.push_back(board.cpu().cpsr());
        for (Mode m : {Mode::Irq, Mode::Fiq, Mode::Abort, Mode::Undefined, Mode::System})
            for (unsigned n : {13u, 14u}) regs.push_back(board.cpu().banked(m, n));
        return regs;
    }
    size_t sdram_hash() const
    {
        const std::vector<uint8_t> ram = board.read_bytes(kRamBase, kRamSize);
        return hash_bytes(ram.data(), ram.size());
    }
    std::vector<std::string> diagnostics()
    {
        std::vector<std::string> out;
        for (const Report& r : board.diagnostics().reports()) out.push_back(r.format());
        return out;
    }

    Board board;
    stylus::Stylus pen;
    std::vector<Refresh> refreshes;
    testing::FrameListener frames{board.events(), board.devices().lcd(), [this](const BoardEvent& e) {
        refreshes.push_back({e.cycle, e.frame.number, e.frame.lit,
                             hash_bytes(e.frame.pixels, size_t(e.frame.width) * e.frame.height)});
    }};
    int calls = 0;

private:
    void on_block(uint32_t address, uint32_t, bool, uint32_t) override
    {
        if (address == counted_) ++calls;
    }
    uint32_t counted_ = 0;
};

// Runs `slow` to the virtual time `fast` ended at and compares everything the program and its
// user could see.
void expect_same_run(RecordedRun& fast, const RunResult& fast_result, RecordedRun& slow, size_t touches)
{
    const uint64_t end_ps = fast.board.clock().picoseconds();
    const RunResult slow_result = slow.run_slices([&] { return slow.board.clock().picoseconds() >= end_ps; });
    EXPECT_EQ(slow_result.outcome, fast_result.outcome);

    // The comparison means something only if most of the run was skipped.
    EXPECT_GT(fast.board.cpu().fast_forward().skipped_cycles(), fast.board.clock().cycles() / 2);
    EXPECT_EQ(slow.board.cpu().fast_forward().skipped_cycles(), 0u);

    EXPECT_EQ(slow.board.clock().cycles(), fast.board.clock().cycles());
    EXPECT_EQ(slow.board.clock().picoseconds(), end_ps);
    EXPECT_EQ(slow.calls, fast.calls);
    EXPECT_EQ(slow.board.console(), fast.board.console());
    EXPECT_GT(fast.refreshes.size(), 500u) << "the panel refreshes some 60 times a virtual second";
    ASSERT_EQ(slow.refreshes.size(), fast.refreshes.size());
    for (size_t i = 0; i < fast.refreshes.size(); ++i)
        ASSERT_EQ(slow.refreshes[i], fast.refreshes[i]) << "refresh " << i << " at cycle " << fast.refreshes[i].cycle;
    ASSERT_EQ(slow.pen.contacts().size(), touches);
    ASSERT_EQ(fast.pen.contacts().size(), touches);
    for (size_t i = 0; i < touches; ++i) {
        EXPECT_EQ(slow.pen.contacts()[i].down_ms, fast.pen.contacts()[i].down_ms) << "touch " << i;
        EXPECT_EQ(slow.pen.contacts()[i].up_ms, fast.pen.contacts()[i].up_ms) << "touch " << i;
    }
    EXPECT_EQ(slow.diagnostics(), fast.diagnostics());
    EXPECT_EQ(slow.registers(), fast.registers());
    EXPECT_EQ(slow.sdram_hash(), fast.sdram_hash());
}

TEST(FastForwardEquivalence, BootCalibrationAndThreePacksLookTheSame)
{
    RecordedRun fast(true);
    const RunResult fast_result = fast.run_slices([&] { return fast.calls > 0; });
    ASSERT_GT(fast.calls, 0) << "the fourth pack never started: " << fast_result.message;
    RecordedRun slow(false);
    expect_same_run(fast, fast_result, slow, 4);
}

// The same with half the cache and the write buffer on from 100 ms, the calibration's start,
// as a debugger would set SYSCFG: the passes cost what they make them, and the transitions'
// ZDMA copies are reported.
TEST(FastForwardEquivalence, BootCalibrationAndThreePacksWithTheCacheOnLookTheSame)
{
    constexpr uint32_t kHalfCacheAndWriteBuffer = 0xa;
    auto turn_the_cache_on = [](RecordedRun& run) {
        auto event = std::make_unique<Event>("cache on", 0, [&run](uint64_t) {
            run.board.devices().system_config().write(0x00, kHalfCacheAndWriteBuffer, 4);
        });
        run.board.scheduler().schedule_at(*event, run.board.clock().cycles_for_picoseconds(Clock::kPicosPerSecond / 10));
        return event;
    };
    RecordedRun fast(true);
    const auto fast_event = turn_the_cache_on(fast);
    const RunResult fast_result = fast.run_slices([&] { return fast.calls > 0; });
    ASSERT_GT(fast.calls, 0) << "the fourth pack never started: " << fast_result.message;
    ASSERT_TRUE(fast.board.bus().cache().on());
    const std::vector<std::string> reports = fast.diagnostics();
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                            [](const std::string& r) { return r.find("with the cache on") != std::string::npos; }))
        << "the ZDMA copies into cacheable SDRAM are reported";
    RecordedRun slow(false);
    const auto slow_event = turn_the_cache_on(slow);
    expect_same_run(fast, fast_result, slow, 4);
}

// The whole round: every pack's transition and wait, then the menu in the centre and its
// "SALIR", until main returns. Under the sanitizers the run every pass takes makes it minutes
// long; it runs in the optimised pass of the suite.
TEST(FastForwardEquivalence, WholeAlbumRoundToSalirLooksTheSame)
{
#if defined(EV40_SANITIZE) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "minutes under the sanitizers: the optimised pass runs it";
#endif
    constexpr int kPacks = 29;
    constexpr double kPenPeriodMs = 20;  // how often the user looks
    auto menu_then_salir = [](RecordedRun& run) {
        run.pen.queue({160, 120, 150, [&run](Board&) { return run.calls >= kPacks; }});
        run.pen.queue({50, 200, 150, [](Board& b) { return stylus::black(b, 0, 179); }});  // SALIR's outline
    };
    RecordedRun fast(true, "ts_timeout_getpos", kPenPeriodMs);
    menu_then_salir(fast);
    const RunResult fast_result = fast.run_slices([] { return false; });
    ASSERT_EQ(fast_result.outcome, Outcome::MainReturned) << fast_result.message;
    EXPECT_EQ(fast.calls, kPacks) << "every pack shown once, the menu opened over the last";
    RecordedRun slow(false, "ts_timeout_getpos", kPenPeriodMs);
    menu_then_salir(slow);
    expect_same_run(fast, fast_result, slow, 6);
}

}  // namespace
}  // namespace ev40
