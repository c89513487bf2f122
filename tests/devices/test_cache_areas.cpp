// The cache's tag and LRU areas as a program reads and writes them: a line filled shows in
// its set's tag word and its index's LRU word, zeros to the LRU word flush the index, a tag
// written moves what the set holds, and offsets past the LRU area are reported.
#include "devices/cache_areas.h"

#include <gtest/gtest.h>

#include "core/cache.h"
#include "device_board.h"

namespace ev40 {
namespace {

constexpr uint32_t kSetBytes = 0x800, kLruArea = 0x2000;
constexpr uint32_t kLine = 0x0c100040;  // index 4
constexpr uint32_t kIndexOffset = 4 * UnifiedCache::kLineBytes;

class CacheAreasTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    CacheAreas areas{board.context()};
    UnifiedCache& cache = board.bus.cache();

    CacheAreasTest() { cache.configure({.mode = UnifiedCache::Mode::Full}); }
    // Whether a word read at `address` hits: a miss costs the line's fill.
    bool hits(uint32_t address) { return cache.read(address, 4, board.clock.cycles()) == 0; }
};

TEST_F(CacheAreasTest, ALineFilledShowsInItsTagAndLruWords)
{
    EXPECT_EQ(areas.read(kLruArea + kIndexOffset, 4) & 0xf, 0u) << "nothing valid after reset";
    EXPECT_FALSE(hits(kLine));
    EXPECT_TRUE(hits(kLine + 12)) << "the same line";
    EXPECT_EQ(areas.read(kIndexOffset, 4), kLine & 0x0ffff800u) << "set 0, the first empty one, holds it";
    EXPECT_EQ(areas.read(kIndexOffset + 8, 4), kLine & 0x0ffff800u) << "any word of the entry is its word";
    // Valid: set 0; order of use: 0, 1, 2, 3.
    EXPECT_EQ(areas.read(kLruArea + kIndexOffset, 4), 0x1u | 0u << 4 | 1u << 6 | 2u << 8 | 3u << 10);
    EXPECT_FALSE(hits(kLine + kSetBytes)) << "the next line of the same index goes to set 1";
    EXPECT_EQ(areas.read(kSetBytes + kIndexOffset, 4), (kLine + kSetBytes) & 0x0ffff800u);
    EXPECT_EQ(areas.read(kLruArea + kIndexOffset, 2), 0x3u | 1u << 4 | 0u << 6 | 2u << 8 | 3u << 10);
}

TEST_F(CacheAreasTest, ZerosToTheLruWordFlushTheIndex)
{
    hits(kLine);
    hits(kLine + kSetBytes);
    areas.write(kLruArea + kIndexOffset, 0, 4);
    EXPECT_EQ(areas.read(kLruArea + kIndexOffset, 4) & 0xf, 0u);
    EXPECT_FALSE(hits(kLine));
    EXPECT_FALSE(hits(kLine + kSetBytes));
    EXPECT_TRUE(board.diagnostics.reports().empty());
}

TEST_F(CacheAreasTest, ATagWrittenNamesTheLineTheSetHolds)
{
    hits(kLine);
    constexpr uint32_t kOther = 0x0c300040;  // index 4 too
    areas.write(kIndexOffset, kOther, 4);
    EXPECT_EQ(areas.read(kIndexOffset, 4), kOther & 0x0ffff800u);
    EXPECT_TRUE(hits(kOther));
    EXPECT_FALSE(hits(kLine));
}

TEST_F(CacheAreasTest, OffsetsPastTheLruAreaAreReported)
{
    EXPECT_EQ(areas.read(kLruArea + 0x800, 4), 0u);
    areas.write(kLruArea + 0xffc, 1, 4);
    ASSERT_EQ(board.diagnostics.reports().size(), 2u);
    EXPECT_TRUE(board.reported("past the LRU area"));
}

}  // namespace
}  // namespace ev40
