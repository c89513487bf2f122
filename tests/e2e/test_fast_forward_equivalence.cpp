// Fast-forward is invisible: the boot, the calibration, the title page and the first three
// packs of the album, run once with it and once without, give the same console text, the
// same panel at every refresh (its picture and virtual time), the same diagnostics and the
// same final state (registers of every mode, all of SDRAM) at the same virtual time.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../firmware/screen_model.h"
#include "../firmware/stylus.h"
#include "board/board.h"
#include "devices/lcd_controller.h"
#include "harness/firmware_test.h"

namespace ev40 {
namespace {

constexpr uint64_t kSlicePs = Clock::kPicosPerSecond / 10;
constexpr uint64_t kMaxPs = 60 * Clock::kPicosPerSecond;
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
// counts the calls of the fourth pack's effect (efectoFlash) to know when three packs are done.
class RecordedRun {
public:
    explicit RecordedRun(bool fast_forward)
        : board(firmware_elf_path(), BoardOptions{.fast_forward = fast_forward}), pen(board)
    {
        board.devices().lcd().set_frame_listener([this](const LcdFrame& f) {
            refreshes.push_back({f.cycle, f.number, f.lit, hash_bytes(f.pixels.data(), f.pixels.size())});
        });
        const uint32_t flash = board.symbol("efectoFlash");
        if (uc_hook_add(board.cpu().engine(), &hook_, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_flash), this, flash,
                        flash) != UC_ERR_OK)
            throw std::runtime_error("cannot watch efectoFlash");
        stylus::queue_calibration(pen);
        // The title page: its first caption is drawn.
        pen.queue({200, 200, 150, [](Board& b) {
            const auto s = screen::read(b);
            for (int x = 20; x < 60; ++x)
                if (s.pixel(x, 138) == screen::kBlack) return true;
            return false;
        }});
    }
    ~RecordedRun() { uc_hook_del(board.cpu().engine(), hook_); }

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
    int flash_calls = 0;

private:
    static void on_flash(uc_engine*, uint64_t, uint32_t, void* self) { ++static_cast<RecordedRun*>(self)->flash_calls; }
    uc_hook hook_ = 0;
};

TEST(FastForwardEquivalence, BootCalibrationAndThreePacksLookTheSame)
{
    RecordedRun fast(true);
    const RunResult fast_result = fast.run_slices([&] { return fast.flash_calls > 0; });
    ASSERT_GT(fast.flash_calls, 0) << "the fourth pack never started: " << fast_result.message;
    const uint64_t end_ps = fast.board.clock().picoseconds();

    RecordedRun slow(false);
    const RunResult slow_result = slow.run_slices([&] { return slow.board.clock().picoseconds() >= end_ps; });
    EXPECT_EQ(slow_result.outcome, fast_result.outcome);

    // The comparison means something only if most of the run was skipped.
    EXPECT_GT(fast.board.cpu().fast_forward().skipped_cycles(), fast.board.clock().cycles() / 2);
    EXPECT_EQ(slow.board.cpu().fast_forward().skipped_cycles(), 0u);

    EXPECT_EQ(slow.board.clock().cycles(), fast.board.clock().cycles());
    EXPECT_EQ(slow.board.clock().picoseconds(), end_ps);
    EXPECT_EQ(slow.flash_calls, fast.flash_calls);
    EXPECT_EQ(slow.board.console(), fast.board.console());
    EXPECT_GT(fast.refreshes.size(), 500u) << "the panel refreshes some 60 times a virtual second";
    ASSERT_EQ(slow.refreshes.size(), fast.refreshes.size());
    for (size_t i = 0; i < fast.refreshes.size(); ++i)
        ASSERT_EQ(slow.refreshes[i], fast.refreshes[i]) << "refresh " << i << " at cycle " << fast.refreshes[i].cycle;
    ASSERT_EQ(slow.pen.contacts().size(), 4u) << "three calibration touches and the title page";
    ASSERT_EQ(fast.pen.contacts().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(slow.pen.contacts()[i].down_ms, fast.pen.contacts()[i].down_ms) << "touch " << i;
        EXPECT_EQ(slow.pen.contacts()[i].up_ms, fast.pen.contacts()[i].up_ms) << "touch " << i;
    }
    EXPECT_EQ(slow.diagnostics(), fast.diagnostics());
    EXPECT_EQ(slow.registers(), fast.registers());
    EXPECT_EQ(slow.sdram_hash(), fast.sdram_hash());
}

}  // namespace
}  // namespace ev40
