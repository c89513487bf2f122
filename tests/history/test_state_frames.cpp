// A board saved again and again, each state file compressing anew only what changed since the
// one before, gives files that each load back as the board was when it was saved: through the
// photo frame's calibration and album (the core's stores, the DMA's row copies, skipped loops),
// on a board that was itself loaded from such a file, and across every kind of write between
// two saves. A file with the state in one frame, as a state sealed whole is written, loads.
#include <gtest/gtest.h>

#include <zstd.h>

#include <functional>
#include <string>
#include <vector>

#include "../firmware/stylus.h"
#include "../support/arm_code.h"
#include "../support/probe_board.h"
#include "board/board.h"
#include "core/written_pages.h"
#include "harness/firmware_test.h"
#include "history/state_file.h"

namespace ev40 {
namespace {

constexpr uint64_t kQuarterSecond = Clock::kPicosPerSecond / 4;

bool title_shown(Board& b)
{
    for (int x = 20; x < 60; ++x)
        if (stylus::black(b, x, 138)) return true;
    return false;
}

// Runs `from` a quarter of a second at a time, saving a file after each that `into` loads.
void save_every_quarter_second(Board& from, Board& into, int quarters)
{
    for (int i = 0; i < quarters; ++i) {
        ASSERT_EQ(from.run_until_picoseconds(from.clock().picoseconds() + kQuarterSecond).outcome, Outcome::Timeout);
        decode_state_file(into, encode_state_file(from), "saved");
        ASSERT_TRUE(into.save_state() == from.save_state()) << "the file saved at " << from.where();
    }
}

// Counts the calls of one function of the program.
class Calls : public ExecutionObserver {
public:
    Calls(Board& board, const char* function) : board_(board), address_(board.symbol(function))
    {
        board_.cpu().add_observer(*this);
    }
    ~Calls() override { board_.cpu().remove_observer(*this); }
    void on_block(uint32_t address, uint32_t, bool, uint32_t) override { count += address == address_; }
    int count = 0;

private:
    Board& board_;
    uint32_t address_;
};

TEST(StateFrames, EachSaveOfTheAlbumLoadsBackAsTheBoardWas)
{
    Board board(firmware_elf_path(), BoardOptions{.fast_forward = true});
    Board other(firmware_elf_path(), BoardOptions{.fast_forward = true});
    {
        stylus::Stylus pen(board);
        stylus::queue_calibration(pen);
        pen.queue({200, 200, 150, title_shown});
        const Calls dma(board, "zdma_copy");
        // The calibration, the title and the album's first transitions.
        save_every_quarter_second(board, other, 64);
        ASSERT_TRUE(pen.idle()) << "the album was not reached";
        EXPECT_GT(dma.count, 100) << "rows copied by DMA";
    }
    // On from the board that loaded the last file, saving as it goes.
    save_every_quarter_second(other, board, 16);
}

// A write of some kind between two saves of the probe board.
struct Change {
    const char* name;
    std::function<void(Board&)> make;
};

void PrintTo(const Change& c, std::ostream* out) { *out << c.name; }

constexpr uint32_t kPage = WrittenPages::kPageBytes;
constexpr uint32_t kData = arm_code::kScratch + 0x20000;

constexpr uint32_t kStorer = arm_code::kScratch;  // str r0, [r1]; bx lr, planted before the first save

void store_by_core(Board& board, uint32_t address, uint32_t value) { board.call_address(kStorer, {value, address}, 1000); }

const Change kChanges[] = {
    {"NothingWritten", [](Board&) {}},
    {"ByteIntoAZeroPage", [](Board& b) { b.write8(kData + 5, 0x5a); }},
    {"PageBackToZero", [](Board& b) { b.write_bytes(0x0c100000, std::vector<uint8_t>(kPage, 0)); }},
    {"StoreOfTheCore", [](Board& b) { store_by_core(b, kData + 0x100, 0xcafe); }},
    {"StoreBesideCode", [](Board& b) { store_by_core(b, kStorer + 8, arm_code::kNop); }},
    {"IntoRom", [](Board& b) { b.write32(0x1000, 0x12345678); }},
    // More frames than a memory keeps: it goes back into the frames of its parts.
    {"EveryThirdPageOfAMegabyte",
     [](Board& b) {
         for (uint32_t p = 0; p < 256; p += 3) b.write8(kData + p * kPage, uint8_t(p + 1));
     }},
};

class WrittenBetweenSaves : public ::testing::TestWithParam<Change> {};

TEST_P(WrittenBetweenSaves, TheNextFileHoldsIt)
{
    Board board(test_image("core_probe"), probe_options());
    Board other(test_image("core_probe"), probe_options());
    for (uint32_t p = 0; p < 64; ++p) board.write8(kData + p * kPage + 1, 1);  // pages the change may meet
    arm_code::plant(board, kStorer, {arm_code::kStrR0ToR1, arm_code::kBxLr});
    store_by_core(board, kData, 1);  // its code translated
    (void)encode_state_file(board);
    GetParam().make(board);
    decode_state_file(other, encode_state_file(board), "saved");
    EXPECT_TRUE(other.save_state() == board.save_state());
    // And once more, with that change now the file's.
    GetParam().make(board);
    decode_state_file(other, encode_state_file(board), "saved");
    EXPECT_TRUE(other.save_state() == board.save_state());
}

INSTANTIATE_TEST_SUITE_P(Table, WrittenBetweenSaves, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// The file's header up to its compressed state: magic, version, the five digests, the state's
// size and the compressed bytes' count.
constexpr size_t kVersionOffset = 8;
constexpr size_t kStateOffset = 12 + 5 * 32 + 8 + 4;

TEST(StateFrames, AFileWithTheStateInOneFrameLoads)
{
    Board board(firmware_elf_path(), BoardOptions{.fast_forward = true});
    ASSERT_EQ(board.run_until_picoseconds(Clock::kPicosPerSecond).outcome, Outcome::Timeout);
    const std::vector<uint8_t> state = board.save_state();
    std::vector<uint8_t> file = encode_state_file(board);
    std::vector<uint8_t> frame(ZSTD_compressBound(state.size()));
    frame.resize(ZSTD_compress(frame.data(), frame.size(), state.data(), state.size(), 1));
    file.resize(kStateOffset - 4);
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(frame.size() >> (8 * i)));
    file.insert(file.end(), frame.begin(), frame.end());

    Board other(firmware_elf_path(), BoardOptions{.fast_forward = true});
    decode_state_file(other, file, "one frame");
    EXPECT_TRUE(other.save_state() == state);
    // Saved again, in frames of its own.
    const std::vector<uint8_t> again = encode_state_file(other);
    EXPECT_EQ(again[kVersionOffset], kStateFileVersion);
    decode_state_file(board, again, "saved");
    EXPECT_TRUE(board.save_state() == state);
}

}  // namespace
}  // namespace ev40
