#include "devices/zdma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "device_board.h"

namespace ev40 {
namespace {

constexpr uint32_t ZDCON = 0x00, ZDISRC = 0x04, ZDIDES = 0x08, ZDICNT = 0x0c;
constexpr uint32_t ZDCSRC = 0x10, ZDCDES = 0x14, ZDCCNT = 0x18;
constexpr uint32_t kRow = 0x0c100000;  // a frame-buffer row in SDRAM
constexpr uint32_t kInc = 1, kDec = 2, kFixed = 3;
constexpr uint32_t kWholeServiceUnit = 0x24000000;
constexpr uint32_t kEnable = 0x00100000;

class ZdmaTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    Zdma zdma{board.context()};

    uint8_t* ram(uint32_t address) { return board.bus.ram() + (address - MemoryRegion::kRamBase); }

    void fill_row()
    {
        for (uint32_t i = 0; i < 160; ++i) *ram(kRow + i) = uint8_t(i * 7 + 3);
    }

    // The firmware's sequence: initial registers, count and modes, enable in a write of its
    // own, start.
    void program(int ch, uint32_t src, uint32_t src_dir, uint32_t dst, uint32_t dst_dir, uint32_t count,
                 uint32_t unit = 0, uint32_t modes = kWholeServiceUnit)
    {
        const uint32_t base = uint32_t(ch) * Zdma::kChannelStride;
        zdma.write(base + ZDISRC, unit << 30 | src_dir << 28 | src, 4);
        zdma.write(base + ZDIDES, 0x80000000u | dst_dir << 28 | dst, 4);
        zdma.write(base + ZDICNT, modes | count, 4);
        zdma.write(base + ZDICNT, zdma.read(base + ZDICNT, 4) | kEnable, 4);
        zdma.write(base + ZDCON, 0x1, 4);
    }

    uint32_t count(int ch = 0) { return zdma.read(uint32_t(ch) * Zdma::kChannelStride + ZDCCNT, 4) & 0xfffff; }
};

struct MoveCase {
    const char* name;
    uint32_t src, src_dir, dst, dst_dir, count;
    // What byte i of the row holds afterwards, from the row's old content.
    std::function<uint8_t(const std::vector<uint8_t>& old, uint32_t i)> expected;
};

class ZdmaMoveTest : public ZdmaTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(ZdmaMoveTest, EveryByteOfTheRowEndsAsTheChipLeavesIt)
{
    const MoveCase& c = GetParam();
    fill_row();
    const std::vector<uint8_t> old(ram(kRow), ram(kRow) + 160);
    program(0, kRow + c.src, c.src_dir, kRow + c.dst, c.dst_dir, c.count);
    while (count() != 0) board.advance(1);
    for (uint32_t i = 0; i < 160; ++i) EXPECT_EQ(*ram(kRow + i), c.expected(old, i)) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Moves, ZdmaMoveTest,
    ::testing::Values(
        // The frame-buffer shift RIGHT: the row moved one byte up, last byte first.
        MoveCase{"DescendingShiftRight", 158, kDec, 159, kDec, 159,
                 [](const std::vector<uint8_t>& o, uint32_t i) { return i == 0 ? o[0] : o[i - 1]; }},
        // The shift LEFT: one byte down, first byte first.
        MoveCase{"AscendingShiftLeft", 1, kInc, 0, kInc, 159,
                 [](const std::vector<uint8_t>& o, uint32_t i) { return i == 159 ? o[159] : o[i + 1]; }},
        // Moving up in ascending order reads each byte after it was overwritten: a smear.
        MoveCase{"AscendingMoveUpSmears", 0, kInc, 1, kInc, 159,
                 [](const std::vector<uint8_t>& o, uint32_t) { return o[0]; }},
        MoveCase{"FixedSourceFills", 10, kFixed, 20, kInc, 5,
                 [](const std::vector<uint8_t>& o, uint32_t i) { return i >= 20 && i < 25 ? o[10] : o[i]; }},
        MoveCase{"DecrementingSourceReverses", 9, kDec, 100, kInc, 10,
                 [](const std::vector<uint8_t>& o, uint32_t i) { return i >= 100 && i < 110 ? o[109 - i] : o[i]; }}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

// The channel as the chip runs it, one unit after the other over a copy of SDRAM: each unit
// read whole from its aligned address, then written; the first unit that reaches outside
// SDRAM moves nothing, nor does any after it.
struct UnitByUnitModel {
    std::vector<uint8_t> ram;
    uint32_t src, dst, count, unit_bytes;
    int src_step, dst_step;
    bool faulted = false;

    static int step(uint32_t direction, uint32_t size)
    {
        return direction == kInc ? int(size) : direction == kDec ? -int(size) : 0;
    }
    bool in_ram(uint32_t address) const
    {
        return address >= MemoryRegion::kRamBase && address + unit_bytes <= MemoryRegion::kRamBase + ram.size();
    }
    uint8_t* at(uint32_t address) { return ram.data() + (address - MemoryRegion::kRamBase); }

    void move_unit()
    {
        const uint32_t from = src & ~(unit_bytes - 1), to = dst & ~(unit_bytes - 1);
        faulted = faulted || !in_ram(from) || !in_ram(to);
        if (!faulted) {
            uint8_t unit[4];
            std::memcpy(unit, at(from), unit_bytes);
            std::memcpy(at(to), unit, unit_bytes);
        }
        src = (src + uint32_t(src_step)) & 0x0fffffff;
        dst = (dst + uint32_t(dst_step)) & 0x0fffffff;
        count = count > unit_bytes ? count - unit_bytes : 0;
    }
};

struct BatchCase {
    const char* name;
    uint32_t unit;  // ZDISRC bits 31..30
    uint32_t src, src_dir, dst, dst_dir, count;
};

constexpr uint32_t kRamEnd = MemoryRegion::kRamBase + MemoryRegion::kRamSize;
constexpr uint32_t kInterruptAtEnd = 0x00800000;
// The stretches of SDRAM the copies touch: round a row, at the end and at the start of SDRAM.
constexpr uint32_t kWindowBytes = 0x400;
constexpr uint32_t kWindows[] = {kRow - kWindowBytes / 2, kRamEnd - kWindowBytes, MemoryRegion::kRamBase};

class ZdmaBatchTest : public ZdmaTest, public ::testing::WithParamInterface<BatchCase> {
protected:
    void expect_memory_as(const UnitByUnitModel& model)
    {
        for (uint32_t window : kWindows) {
            const uint8_t* ours = ram(window);
            const uint8_t* theirs = model.ram.data() + (window - MemoryRegion::kRamBase);
            const auto differ = std::mismatch(ours, ours + kWindowBytes, theirs).first;
            EXPECT_EQ(differ, ours + kWindowBytes) << "first wrong byte at " << std::hex << window + (differ - ours);
        }
    }
};

// Caught up after a few cycles, a unit, many units and at the end, the channel has moved
// what the chip has moved by then, unit by unit, and its registers say so.
TEST_P(ZdmaBatchTest, CatchingUpMovesWhatUnitByUnitMovesGive)
{
    const BatchCase& c = GetParam();
    for (uint32_t window : kWindows)
        for (uint32_t a = window; a < window + kWindowBytes; ++a) *ram(a) = uint8_t(a * 7 + a / 251);
    int interrupts = 0;
    zdma.channel(0).set_interrupt_request([&] { ++interrupts; });
    const uint32_t size = 1u << c.unit;
    const uint64_t unit_cycles = ZdmaChannel::burst_cycles(1, size);
    UnitByUnitModel model{{ram(MemoryRegion::kRamBase), ram(MemoryRegion::kRamBase) + MemoryRegion::kRamSize},
                          c.src, c.dst, c.count, size,
                          UnitByUnitModel::step(c.src_dir, size), UnitByUnitModel::step(c.dst_dir, size)};
    const uint64_t start = board.clock.cycles();
    program(0, c.src, c.src_dir, c.dst, c.dst_dir, c.count, c.unit, kWholeServiceUnit | kInterruptAtEnd);
    const uint32_t units = (c.count + size - 1) / size;
    uint32_t moved = 0;
    for (uint64_t at : {uint64_t(1), unit_cycles, unit_cycles + 1, 7 * unit_cycles - 1, unit_cycles * units / 2 + 3,
                        unit_cycles * units - 1, unit_cycles * units}) {
        board.clock.advance(start + at - board.clock.cycles());  // no event fires: one catch-up moves them all
        zdma.catch_up();
        for (; moved < std::min<uint64_t>(units, at / unit_cycles); ++moved) model.move_unit();
        SCOPED_TRACE("cycle " + std::to_string(at) + ", " + std::to_string(moved) + " units moved");
        expect_memory_as(model);
        EXPECT_EQ(zdma.read(ZDCSRC, 4), (c.unit << 30 | c.src_dir << 28 | model.src));
        EXPECT_EQ(zdma.read(ZDCDES, 4), (0x80000000u | c.dst_dir << 28 | model.dst));
        EXPECT_EQ(count(), model.count);
        const bool done = moved == units;
        EXPECT_EQ(zdma.read(ZDCON, 4) >> 4 & 3, done ? 2u : 1u) << "status";
        EXPECT_EQ(zdma.read(ZDICNT, 4) & kEnable, done ? 0u : kEnable);
        EXPECT_EQ(interrupts, done ? 1 : 0);
        EXPECT_EQ(zdma.stable_until(ZDCCNT, board.clock.cycles()), done ? UINT64_MAX : start + (moved + 1) * unit_cycles - 1)
            << "the next unit's end";
    }
    EXPECT_EQ(board.reported("answers nothing") || board.reported("cannot be written"), model.faulted);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, ZdmaBatchTest,
    ::testing::Values(
        // The firmware's in-place row shifts, each byte over its neighbour, both ways.
        BatchCase{"BytesShiftLeftInPlace", 0, kRow + 1, kInc, kRow, kInc, 159},
        BatchCase{"BytesShiftRightInPlace", 0, kRow + 158, kDec, kRow + 159, kDec, 159},
        // The destination is the source's next unit: the first unit spreads over the rest.
        BatchCase{"BytesSmearUp", 0, kRow, kInc, kRow + 1, kInc, 159},
        BatchCase{"BytesSmearDown", 0, kRow + 159, kDec, kRow + 158, kDec, 159},
        BatchCase{"HalfWordsSmearUp", 1, kRow, kInc, kRow + 2, kInc, 160},
        BatchCase{"HalfWordsShiftLeftInPlace", 1, kRow + 2, kInc, kRow, kInc, 158},
        BatchCase{"WordsSmearDown", 2, kRow + 156, kDec, kRow + 152, kDec, 160},
        BatchCase{"WordsShiftRightInPlace", 2, kRow + 152, kDec, kRow + 156, kDec, 156},
        // Addresses off the unit are aligned down to it; the last part unit counts whole.
        BatchCase{"HalfWordsUnaligned", 1, kRow + 1, kInc, kRow + 0x101, kInc, 64},
        BatchCase{"WordsUnalignedCountNotWhole", 2, kRow + 3, kInc, kRow + 0x102, kDec, 61},
        BatchCase{"BytesFixedSourceFills", 0, kRow + 10, kFixed, kRow + 20, kInc, 64},
        BatchCase{"WordsFixedDestinationKeepsTheLast", 2, kRow, kInc, kRow + 0x100, kFixed, 64},
        BatchCase{"HalfWordsBothFixed", 1, kRow + 4, kFixed, kRow + 8, kFixed, 32},
        BatchCase{"BytesDecrementingSourceReverses", 0, kRow + 99, kDec, kRow - 0x100, kInc, 100},
        BatchCase{"HalfWordsIncrementingSourceDecrementingDestination", 1, kRow - 0x100, kInc, kRow + 0x100, kDec, 128},
        // Past the end of SDRAM (and below its start) nothing answers: the units before move.
        BatchCase{"BytesSourceRunsOffTheEnd", 0, kRamEnd - 40, kInc, kRow, kInc, 100},
        BatchCase{"WordsDestinationRunsOffTheEnd", 2, kRow, kInc, kRamEnd - 64, kInc, 128},
        BatchCase{"HalfWordsDestinationRunsBelowTheStart", 1, kRow, kInc, MemoryRegion::kRamBase + 30, kDec, 64}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return info.param.name; });

TEST_F(ZdmaTest, CurrentCountFallsOneByteEverySixCyclesAndReadsZeroAtTheEnd)
{
    fill_row();
    program(0, kRow, kInc, kRow + 0x1000, kInc, 160);
    for (uint32_t t = 0; t < 160 * 6; t += 6) {
        EXPECT_EQ(count(), 160 - t / 6) << "cycle " << t;
        board.advance(6);
    }
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(zdma.read(ZDCSRC, 4) & 0x0fffffff, (kRow + 160) & 0x0fffffff);
    EXPECT_EQ(zdma.read(ZDCDES, 4) & 0x0fffffff, (kRow + 0x1000 + 160) & 0x0fffffff);
}

struct RateCase {
    const char* name;
    uint32_t unit;   // ZDISRC bits 31..30
    uint32_t modes;  // ZDICNT bits 31..21
    uint32_t cycles_for_64_bytes;
};

class ZdmaRateTest : public ZdmaTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(ZdmaRateTest, TransferEndsAfterItsBusCycles)
{
    const RateCase& c = GetParam();
    fill_row();
    program(0, kRow, kInc, kRow + 0x1000, kInc, 64, c.unit, c.modes);
    board.advance(c.cycles_for_64_bytes - 1);
    EXPECT_NE(count(), 0u);
    board.advance(1);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(0, std::memcmp(ram(kRow), ram(kRow + 0x1000), 64));
}

INSTANTIATE_TEST_SUITE_P(Units, ZdmaRateTest,
                         ::testing::Values(RateCase{"Bytes", 0, kWholeServiceUnit, 64 * 6},
                                           RateCase{"HalfWords", 1, kWholeServiceUnit, 32 * 6},
                                           RateCase{"Words", 2, kWholeServiceUnit, 16 * 8},
                                           RateCase{"WordBlocks", 2, 0x28000000, 4 * 20}),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return info.param.name; });

struct WatchCase {
    const char* name;
    uint32_t unit;        // ZDISRC bits 31..30
    uint32_t modes;       // ZDICNT bits 31..21
    uint32_t watched;     // offset of the watched byte in the destination
    uint32_t moved;       // bytes written when the hit is reported
    uint32_t hit_cycles;  // after the start
};

class ZdmaWatchTest : public ZdmaTest, public ::testing::WithParamInterface<WatchCase> {};

// Under a debugger's watch the channel stops after the unit (the burst, in block mode) that
// wrote the watched byte, at the cycle that unit ends, and goes on when time goes on.
TEST_P(ZdmaWatchTest, StopsAfterTheUnitThatWroteTheWatchedByte)
{
    const WatchCase& c = GetParam();
    constexpr uint32_t kDst = kRow + 0x1000;
    fill_row();
    std::vector<std::pair<std::string, uint32_t>> hits;
    uint64_t hit_cycle = 0;
    board.bus.set_watch_hit([&](const char* master, uint32_t address) {
        hits.emplace_back(master, address);
        hit_cycle = board.clock.cycles();
    });
    board.bus.watch_writes(kDst + c.watched, 1);
    board.bus.watch_writes(kDst + 64, 4);  // past the copy
    const uint64_t start = board.clock.cycles();
    program(0, kRow, kInc, kDst, kInc, 64, c.unit, c.modes);
    while (hits.empty() && board.clock.cycles() - start < 1000) board.advance(1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].first, "ZDMA0");
    EXPECT_EQ(hits[0].second, kDst + c.watched);
    EXPECT_EQ(hit_cycle - start, c.hit_cycles);
    EXPECT_EQ(count(), 64 - c.moved);
    EXPECT_EQ(0, std::memcmp(ram(kRow), ram(kDst), c.moved));
    EXPECT_NE(*ram(kDst + c.moved), *ram(kRow + c.moved)) << "the next unit is not written yet";

    while (count() != 0 && board.clock.cycles() - start < 1000) board.advance(1);
    EXPECT_EQ(0, std::memcmp(ram(kRow), ram(kDst), 64));
    EXPECT_EQ(hits.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Units, ZdmaWatchTest,
                         ::testing::Values(WatchCase{"Bytes", 0, kWholeServiceUnit, 10, 11, 11 * 6},
                                           WatchCase{"HalfWords", 1, kWholeServiceUnit, 0, 2, 6},
                                           WatchCase{"Words", 2, kWholeServiceUnit, 9, 12, 3 * 8},
                                           WatchCase{"WordBlocks", 2, 0x28000000, 20, 32, 2 * 20}),
                         [](const ::testing::TestParamInfo<WatchCase>& info) { return info.param.name; });

TEST_F(ZdmaTest, EndEventCompletesTheCopyWithoutPolling)
{
    fill_row();
    program(1, kRow, kInc, kRow + 0x2000, kInc, 160);
    board.advance(160 * 6);
    EXPECT_EQ(0, std::memcmp(ram(kRow), ram(kRow + 0x2000), 160));
    EXPECT_EQ(count(0), 0u);  // channel 0 untouched
}

TEST_F(ZdmaTest, CatchUpShowsObserversTheBytesMovedSoFar)
{
    fill_row();
    program(0, kRow, kInc, kRow + 0x1000, kInc, 160);
    board.clock.advance(60);  // mid-block: no event has fired
    zdma.catch_up();
    EXPECT_EQ(*ram(kRow + 0x1000 + 9), *ram(kRow + 9));
    EXPECT_EQ(*ram(kRow + 0x1000 + 10), 0);
}

TEST_F(ZdmaTest, StatusEnableAndInterruptFollowTheTransfer)
{
    int interrupts = 0;
    zdma.channel(0).set_interrupt_request([&] { ++interrupts; });
    program(0, kRow, kInc, kRow + 0x1000, kInc, 4, 0, kWholeServiceUnit | 0x00800000);  // interrupt at end
    EXPECT_EQ(zdma.read(ZDCON, 4) >> 4 & 3, 1u);  // under way
    board.advance(4 * 6);
    EXPECT_EQ(zdma.read(ZDCON, 4) >> 4 & 3, 2u);  // terminal count
    EXPECT_EQ(zdma.read(ZDCON, 4) & 3, 0u);       // the command reads 00
    EXPECT_EQ(zdma.read(ZDICNT, 4) & kEnable, 0u);
    EXPECT_EQ(interrupts, 1);
}

TEST_F(ZdmaTest, PollingModeRequestsNoInterrupt)
{
    int interrupts = 0;
    zdma.channel(0).set_interrupt_request([&] { ++interrupts; });
    program(0, kRow, kInc, kRow + 0x1000, kInc, 4);
    board.advance(100);
    EXPECT_EQ(interrupts, 0);
}

TEST_F(ZdmaTest, StartWithoutEnableIsReportedAndMovesNothing)
{
    fill_row();
    zdma.write(ZDISRC, 0x10000000 | kRow, 4);
    zdma.write(ZDIDES, 0x90000000 | (kRow + 0x1000), 4);
    zdma.write(ZDICNT, kWholeServiceUnit | 16, 4);
    zdma.write(ZDCON, 1, 4);
    board.advance(1000);
    EXPECT_TRUE(board.reported("not enabled"));
    EXPECT_EQ(*ram(kRow + 0x1000 + 1), 0);
}

TEST_F(ZdmaTest, PauseHoldsTheCountAndStartResumes)
{
    fill_row();
    program(0, kRow, kInc, kRow + 0x1000, kInc, 160);
    board.advance(60);
    zdma.write(ZDCON, 2, 4);
    board.advance(6000);
    EXPECT_EQ(count(), 150u);
    zdma.write(ZDCON, 1, 4);
    board.advance(150 * 6);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(0, std::memcmp(ram(kRow), ram(kRow + 0x1000), 160));
}

TEST_F(ZdmaTest, SingleStepMovesOneUnitPerStart)
{
    fill_row();
    program(0, kRow, kInc, kRow + 0x1000, kInc, 3, 0, 0x14000000);  // single step, unit
    board.advance(100);
    EXPECT_EQ(count(), 2u);
    zdma.write(ZDCON, 1, 4);
    board.advance(100);
    EXPECT_EQ(count(), 1u);
}

TEST_F(ZdmaTest, UnansweredDestinationIsReportedOnceAndTheCountStillEnds)
{
    program(0, kRow, kInc, 0x01000000, kInc, 32);  // nothing is mapped there
    board.advance(32 * 6);
    EXPECT_EQ(count(), 0u);
    EXPECT_TRUE(board.reported("cannot be written"));
    EXPECT_LE(board.diagnostics.reports().size(), 2u);
}

// The chip's channels write behind the cache: a transfer into cacheable memory with the cache
// on is reported once per channel, with the range and the fixes.
struct CachedDestinationCase {
    const char* name;
    UnifiedCache::Mode mode;
    bool non_cacheable;  // NCACHBE0 over the destination
    uint32_t dst_dir;
    const char* report;  // "" for none
};

class ZdmaCachedDestination : public ZdmaTest, public ::testing::WithParamInterface<CachedDestinationCase> {};

TEST_P(ZdmaCachedDestination, IsReportedOnceWithTheRangeAndTheFix)
{
    const CachedDestinationCase& c = GetParam();
    UnifiedCache::Config config{.mode = c.mode};
    if (c.non_cacheable) config.non_cacheable[0] = {kRow + 0x1000, kRow + 0x2000};
    board.bus.cache().configure(config);
    for (int run = 0; run < 2; ++run) {
        program(0, kRow, kInc, kRow + 0x1000, c.dst_dir, 16);
        board.advance(16 * 6);
        ASSERT_EQ(count(), 0u);
    }
    const std::vector<Report>& reports = board.diagnostics.reports();
    if (!*c.report) {
        EXPECT_TRUE(reports.empty()) << reports.front().format();
        return;
    }
    ASSERT_EQ(reports.size(), 1u) << "once for the channel, not at each transfer";
    EXPECT_EQ(reports[0].severity, Report::Severity::Warning);
    for (const char* part : {c.report, "with the cache on", "NCACHBE0/1", "flush the cache"})
        EXPECT_NE(reports[0].text.find(part), std::string::npos) << part << " in: " << reports[0].text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZdmaCachedDestination,
    ::testing::Values(
        CachedDestinationCase{"cache_off", UnifiedCache::Mode::Off, false, kInc, ""},
        CachedDestinationCase{"full_cache", UnifiedCache::Mode::Full, false, kInc, "ZDMA0 writes 0x0c101000-0x0c10100f"},
        CachedDestinationCase{"half_cache", UnifiedCache::Mode::Half, false, kInc, "ZDMA0 writes 0x0c101000-0x0c10100f"},
        CachedDestinationCase{"descending", UnifiedCache::Mode::Full, false, kDec, "ZDMA0 writes 0x0c100ff1-0x0c101000"},
        CachedDestinationCase{"fixed", UnifiedCache::Mode::Full, false, kFixed, "ZDMA0 writes 0x0c101000-0x0c101000"},
        CachedDestinationCase{"non_cacheable_area", UnifiedCache::Mode::Full, true, kInc, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZdmaTest, CurrentRegisterWritesAreReported)
{
    zdma.write(ZDCCNT, 5, 4);
    EXPECT_EQ(count(), 0u);
    EXPECT_TRUE(board.reported("read-only"));
}

// Byte and half-word accesses merge into the word registers, as on the chip's other blocks.
TEST_F(ZdmaTest, NarrowAccessesTakeTheirBytesOfTheChannelsRegisters)
{
    fill_row();
    const uint32_t ch1 = Zdma::kChannelStride;
    zdma.write(ch1 + ZDISRC, kInc << 28 | kRow, 4);
    zdma.write(ch1 + ZDIDES, kInc << 28 | (kRow + 0x1000), 4);
    zdma.write(ch1 + ZDICNT, kWholeServiceUnit | 8, 4);
    zdma.write(ch1 + ZDICNT + 2, kEnable >> 16, 1);  // the enable bit alone, by its byte
    EXPECT_EQ(zdma.read(ch1 + ZDICNT, 4), kWholeServiceUnit | kEnable | 8);
    EXPECT_EQ(zdma.read(ch1 + ZDCCNT + 2, 2), (kWholeServiceUnit | kEnable) >> 16);
    EXPECT_EQ(zdma.read(ch1 + ZDCCNT, 1), 8u) << "the enable bit loaded the current count";
    zdma.write(ch1 + ZDCON, 0x1, 1);
    board.advance(8 * 6);
    EXPECT_EQ(count(1), 0u);
    EXPECT_EQ(std::memcmp(ram(kRow), ram(kRow + 0x1000), 8), 0);
    EXPECT_EQ(zdma.read(ZDICNT, 4), 0u) << "channel 0 untouched";
    EXPECT_TRUE(board.diagnostics.reports().empty());
}

TEST_F(ZdmaTest, AccessesBesideTheRegistersAreReportedByTheChannelTheyFallIn)
{
    EXPECT_EQ(zdma.read(0x1c, 4), 0u);
    zdma.write(0x40, 1, 4);
    ASSERT_EQ(board.diagnostics.reports().size(), 2u);
    EXPECT_EQ(board.diagnostics.reports()[0].text, "read of ZDMA0 offset 0x0000001c: no register there");
    EXPECT_EQ(board.diagnostics.reports()[1].text, "write of 0x00000001 to ZDMA1 offset 0x00000020: no register there");
}

TEST_F(ZdmaTest, RegistersStayStableUntilTheNextUnitMoves)
{
    EXPECT_EQ(zdma.stable_until(ZDCCNT, board.clock.cycles()), UINT64_MAX);
    program(0, kRow, kInc, kRow + 0x1000, kInc, 10);
    const uint32_t before = count();
    EXPECT_EQ(zdma.stable_until(ZDCCNT, board.clock.cycles()), 5u);
    EXPECT_EQ(zdma.stable_until(Zdma::kChannelStride + ZDCCNT, board.clock.cycles()), UINT64_MAX);  // channel 1 idle
    board.advance(5);
    EXPECT_EQ(count(), before) << "the last cycle of the value";
    board.advance(1);
    EXPECT_EQ(count(), before - 1) << "the unit moves on the next";
    board.advance(1);
    EXPECT_EQ(zdma.stable_until(ZDCCNT, board.clock.cycles()), 11u);
    board.advance(100);
    EXPECT_EQ(zdma.stable_until(ZDCCNT, board.clock.cycles()), UINT64_MAX);
}

struct PredictCase {
    const char* name;
    uint32_t reg;  // ZDCCNT, ZDCSRC or ZDCDES, at the byte a narrow read starts at
    unsigned size;
    uint32_t unit, direction, modes;
};

class ZdmaPredictTest : public ZdmaTest, public ::testing::WithParamInterface<PredictCase> {};

// Fast-forward advances a loop polling a running copy by what the channel predicts.
TEST_P(ZdmaPredictTest, PredictedReadsAreWhatLaterReadsReturn)
{
    const PredictCase& c = GetParam();
    const uint32_t top = c.direction == kDec ? 0x400 : 0;  // a copy down starts at the top
    program(0, kRow + top, c.direction, kRow + 0x1000 + top, c.direction, 96, c.unit, c.modes);
    board.advance(7);
    const size_t cycles = board.expect_predictions_hold(zdma, c.reg, c.size, 2000);
    EXPECT_GT(cycles, 100u);
    EXPECT_LT(cycles, 2000u) << "not into the last burst, which ends with the channel's event";
    const std::optional<PredictedRead> idle = zdma.predict(Zdma::kChannelStride + ZDCCNT, 4, board.clock.cycles());
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->stable_until, UINT64_MAX) << "channel 1 idle";
}

// What lets fast-forward take a stretch of passes polling the copy at once.
TEST_P(ZdmaPredictTest, RangesBoundEveryReadOfAStretch)
{
    const PredictCase& c = GetParam();
    const uint32_t top = c.direction == kDec ? 0x400 : 0;
    program(0, kRow + top, c.direction, kRow + 0x1000 + top, c.direction, 96, c.unit, c.modes);
    board.advance(7);
    uint64_t cycles = 0;  // the stretch: up to the last burst, or 150 cycles
    while (cycles < 150 && zdma.predict(c.reg, c.size, board.clock.cycles() + cycles + 1)) ++cycles;
    EXPECT_GT(cycles, 20u);
    // Whole registers only: a part of one need not move one way as the whole does.
    EXPECT_EQ(board.expect_range_holds(zdma, c.reg, c.size, cycles), c.size == 4);
    EXPECT_FALSE(zdma.predict_range(c.reg, c.size, board.clock.cycles(), board.clock.cycles() + 5000))
        << "not into the last burst";
}

INSTANTIATE_TEST_SUITE_P(
    Copies, ZdmaPredictTest,
    ::testing::Values(PredictCase{"byte_units_count", ZDCCNT, 4, 0, kInc, kWholeServiceUnit},
                      PredictCase{"byte_units_count_low_half", ZDCCNT, 2, 0, kInc, kWholeServiceUnit},
                      PredictCase{"word_blocks_source", ZDCSRC, 4, 2, kInc, 0x28000000},
                      PredictCase{"half_words_down_destination_byte", ZDCDES + 1, 1, 1, kDec, kWholeServiceUnit},
                      PredictCase{"word_blocks_count", ZDCCNT, 4, 2, kInc, 0x28000000}),
    [](const ::testing::TestParamInfo<PredictCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ev40
