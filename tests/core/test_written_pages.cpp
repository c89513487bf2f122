// What a memory tells of the pages written since a moment: every write from the host, and the
// core's stores of every kind at their first after each moment, into pages with code or
// without; and never too little when the moment is not of this memory or nothing watches the
// core.
#include <gtest/gtest.h>

#include "../support/arm_code.h"
#include "../support/probe_board.h"
#include "core/written_pages.h"

namespace ev40 {
namespace {

constexpr uint32_t kSize = 64 * WrittenPages::kPageBytes;

TEST(WrittenPages, TellsThePagesNotedSinceAMoment)
{
    WrittenPages pages(kSize, false);
    const uint64_t start = pages.moment();
    pages.note(3 * WrittenPages::kPageBytes + 10, 1);
    pages.note(7 * WrittenPages::kPageBytes - 2, 4);  // across into page 7
    pages.note_at(40 * WrittenPages::kPageBytes);
    for (uint32_t p = 0; p < pages.pages(); ++p)
        EXPECT_EQ(pages.written_since(p, start), p == 3 || p == 6 || p == 7 || p == 40) << "page " << p;
    const uint64_t later = pages.moment();
    EXPECT_FALSE(pages.written_since(3, later));
    pages.note_all();
    EXPECT_TRUE(pages.written_since(63, later));
    EXPECT_FALSE(pages.written_since(63, pages.replaced_whole())) << "what the memory was put back with";
}

TEST(WrittenPages, AMemoryMadeAfterAMomentIsAllWrittenSinceIt)
{
    WrittenPages before(kSize, false);
    const uint64_t moment = before.moment();
    const WrittenPages after(kSize, false);
    for (uint32_t p = 0; p < after.pages(); ++p) EXPECT_TRUE(after.written_since(p, moment)) << "page " << p;
}

TEST(WrittenPages, WhileNothingWatchesTheCoreEveryPageCountsAsWritten)
{
    WrittenPages pages(kSize, true);
    const uint64_t moment = pages.moment();
    EXPECT_TRUE(pages.written_since(5, moment));
    int watched = 0;
    pages.watch_stores_with([&] { ++watched; });
    const uint64_t next = pages.moment();
    EXPECT_GT(watched, 0) << "the core was told to watch its stores again";
    EXPECT_FALSE(pages.written_since(5, next));
    pages.watch_stores_with(nullptr);
    EXPECT_TRUE(pages.written_since(5, pages.moment()));
}

struct StoreCase {
    const char* name;
    uint32_t store;  // r1 to [r0]
};

void PrintTo(const StoreCase& c, std::ostream* out) { *out << c.name; }

class CoreStores : public ::testing::TestWithParam<StoreCase> {};

constexpr uint32_t kStorer = arm_code::kScratch;            // stores r1 at r0, then returns
constexpr uint32_t kData = arm_code::kScratch + 0x10000;    // no code near it
constexpr uint32_t kBeside = arm_code::kScratch + 0x20000;  // never stored to

uint32_t page_of(uint32_t address) { return (address - 0x0c000000) >> WrittenPages::kPageBits; }

TEST_P(CoreStores, AreNotedAfterEveryMoment)
{
    Board board(test_image("core_probe"), probe_options());
    arm_code::plant(board, kStorer, {GetParam().store, arm_code::kBxLr});
    WrittenPages& ram = board.bus().ram_writes();
    for (int round = 0; round < 3; ++round) {
        const uint64_t moment = ram.moment();
        board.call_address(kStorer, {kData + 0x40 * uint32_t(round), 0x1234}, 1000);
        EXPECT_TRUE(ram.written_since(page_of(kData), moment)) << "round " << round;
        EXPECT_FALSE(ram.written_since(page_of(kBeside), moment)) << "round " << round;
    }
    // Into the page of the storing code itself.
    const uint64_t moment = ram.moment();
    board.call_address(kStorer, {kStorer + 0x800, 0x1234}, 1000);
    EXPECT_TRUE(ram.written_since(page_of(kStorer), moment));
    EXPECT_FALSE(ram.written_since(page_of(kData), moment));
}

INSTANTIATE_TEST_SUITE_P(Kinds, CoreStores,
                         ::testing::Values(StoreCase{"word", 0xe5801000},            // str r1, [r0]
                                           StoreCase{"byte", 0xe5c01000},            // strb r1, [r0]
                                           StoreCase{"half_word", 0xe1c010b0},       // strh r1, [r0]
                                           StoreCase{"store_multiple", 0xe8800002},  // stmia r0, {r1}
                                           StoreCase{"swap", 0xe1002091}),           // swp r2, r1, [r0]
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ev40
