// lcd_shift_peine: the strip moves, its ZDMA0 programming, and the calls outside its range,
// which move nothing and never write outside lcd_buffer. Also the bars' order tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "chip_addresses.h"
#include "effect_fixture.h"

namespace ev40 {
namespace {

// Values of the `sense` argument. The table also passes 4 and 255, which name no direction and
// must move nothing.
constexpr uint32_t LEFT = 0, RIGHT = 1, UP = 2, DOWN = 3;

struct CombShiftCase {
    const char* label;
    // The range is half-open and its axis depends on the sense: byte columns for UP and DOWN, rows
    // for LEFT and RIGHT.
    uint32_t sense, cantidad, ini, fin;
    std::function<Frame(const Frame& before)> expect;  // empty: nothing moves
};

// GoogleTest finds this by argument-dependent lookup and prints the label when a case fails, in
// place of the struct's raw bytes.
void PrintTo(const CombShiftCase& c, std::ostream* os) { *os << c.label; }

// LEFT and RIGHT shift `cantidad` bytes in each row, while UP and DOWN shift one row fewer than
// `cantidad`, which is why 1 moves nothing there. Amounts of 0, from 160 sideways or from 240
// vertically are refused. A range that runs past the screen is refused whole, not clipped: rows
// 239 to 240 leave row 239 alone too.
const CombShiftCase kShifts[] = {
    {"UP_2_bytes_20_to_39", UP, 2, 20, 40,
     [](const Frame& b) {
         // The expected frame is a copy, while the sources are read from the untouched original.
         // Overlapping moves must therefore come out as if no source byte had been overwritten
         // first.
         Frame f = b;
         put_row(f, 0, b, 1, 20, 40);
         return f;
     }},
    {"UP_5_strip_0", UP, 5, 0, 20,
     [](const Frame& b) {
         Frame f = b;
         // Amount 5 gives four moves: rows 0 to 3 take rows 1 to 4, and row 4 keeps its content.
         for (int y = 0; y < 4; y++) put_row(f, y, b, y + 1, 0, 20);
         return f;
     }},
    {"DOWN_4_strip_7", DOWN, 4, 140, 160,
     [](const Frame& b) {
         Frame f = b;
         // Amount 4 gives three moves at the bottom edge: rows 237 to 239 take rows 236 to 238.
         for (int y = 237; y < 240; y++) put_row(f, y, b, y - 1, 140, 160);
         return f;
     }},
    {"DOWN_239_whole_width", DOWN, 239, 0, 160,
     [](const Frame& b) {
         Frame f = b;
         for (int y = 2; y < 240; y++) put_row(f, y, b, y - 1);
         return f;
     }},
    {"LEFT_159_rows_0_to_29", LEFT, 159, 0, 30,
     [](const Frame& b) {
         Frame f = b;
         // Bytes 0 to 158 take their right-hand neighbours; byte 159 has none and stays as it was.
         for (int y = 0; y < 30; y++)
             for (int x = 0; x < 159; x++) at(f, x, y) = at(b, x + 1, y);
         return f;
     }},
    {"RIGHT_3_rows_10_to_12", RIGHT, 3, 10, 13,
     [](const Frame& b) {
         Frame f = b;
         // RIGHT works at the right edge: with amount 3, bytes 157 to 159 take bytes 156 to 158.
         for (int y = 10; y < 13; y++)
             for (int x = 157; x < 160; x++) at(f, x, y) = at(b, x - 1, y);
         return f;
     }},
    {"RIGHT_159_last_strip", RIGHT, 159, 210, 240,
     [](const Frame& b) {
         Frame f = b;
         for (int y = 210; y < 240; y++)
             for (int x = 1; x < 160; x++) at(f, x, y) = at(b, x - 1, y);
         return f;
     }},
    {"UP_1_moves_nothing", UP, 1, 20, 40, {}},
    {"DOWN_1_moves_nothing", DOWN, 1, 0, 160, {}},
    {"NO_APPLY", 4, 10, 0, 30, {}},
    {"sense_255", 255, 10, 0, 30, {}},
    {"LEFT_ini_equals_fin", LEFT, 10, 30, 30, {}},
    {"RIGHT_ini_above_fin", RIGHT, 10, 60, 30, {}},
    {"UP_ini_equals_fin", UP, 100, 40, 40, {}},
    {"DOWN_ini_above_fin", DOWN, 100, 60, 20, {}},
    {"LEFT_cantidad_0", LEFT, 0, 0, 30, {}},
    {"LEFT_cantidad_160", LEFT, 160, 0, 30, {}},
    {"RIGHT_cantidad_255", RIGHT, 255, 0, 30, {}},
    {"UP_cantidad_0", UP, 0, 0, 20, {}},
    {"UP_cantidad_240", UP, 240, 0, 20, {}},
    {"DOWN_cantidad_255", DOWN, 255, 0, 20, {}},
    {"LEFT_rows_beyond_screen", LEFT, 10, 200, 255, {}},
    {"RIGHT_rows_beyond_screen", RIGHT, 10, 239, 241, {}},
    {"UP_columns_beyond_row", UP, 10, 150, 161, {}},
    {"DOWN_columns_beyond_row", DOWN, 10, 100, 255, {}},
};

class CombShift : public EffectBoard, public ::testing::WithParamInterface<CombShiftCase> {};

// Everything from 64 KiB below lcd_buffer to 64 KiB above it.
constexpr uint32_t kGuard = 0x10000;

TEST_P(CombShift, MovesOnlyInsideItsStrip)
{
    const CombShiftCase& c = GetParam();
    const Frame before = random_frame(8);
    board.write_bytes(lcd(), before);
    const uint32_t low = lcd() - kGuard;
    const uint32_t length = kGuard + kLcdBufferSize + kGuard;
    // Taken after the frame is written and before the call, so any later difference comes from the
    // shift.
    std::vector<uint8_t> around = board.read_bytes(low, length);
    recorder.start();

    board.call("lcd_shift_peine", c.sense, c.cantidad, c.ini, c.fin);

    const Frame after = screen();
    EXPECT_TRUE(after == (c.expect ? c.expect(before) : before));
    std::vector<uint8_t> now = board.read_bytes(low, length);
    // The snapshot gets the new screen contents at the buffer's offset, which leaves only the two
    // guard bands to make the comparison fail.
    std::copy(after.begin(), after.end(), around.begin() + kGuard);  // the buffer itself is checked above
    EXPECT_TRUE(now == around) << "bytes outside lcd_buffer changed";
    if (!c.expect) {
        const auto& log = recorder.accesses();
        // Only writes count here; a refused call may still read registers.
        EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const auto& a) { return a.write; }))
            << "a call that moves nothing programmed the DMA channel";
    }
}

INSTANTIATE_TEST_SUITE_P(Strips, CombShift, ::testing::ValuesIn(kShifts),
                         [](const auto& info) { return std::string(info.param.label); });

// Register writes of the transfers, in order.
struct Write {
    uint32_t address, value;
    // Lets whole vectors of writes be compared, so order, number and values are checked together.
    bool operator==(const Write&) const = default;
};

class CombShiftDma : public EffectBoard {
protected:
    // Reads are dropped, so polling of the channel does not affect the comparison. The log is not
    // cleared here, so this is meant for one call per test.
    std::vector<Write> writes_of(uint32_t sense, uint32_t cantidad, uint32_t ini, uint32_t fin)
    {
        recorder.start();
        board.call("lcd_shift_peine", sense, cantidad, ini, fin);
        std::vector<Write> writes;
        for (const ev40::testing::RecordedAccess& a : recorder.accesses())
            if (a.write) writes.push_back({a.address, a.value});
        return writes;
    }
    static std::vector<Write> transfer(uint32_t src, uint32_t dst, uint32_t count)
    {
        using namespace chip_addresses;
        // The count register is written twice, the second time with bit 20 added, and the control
        // register last. The callers put the address-mode bits into `src` and `dst`.
        return {{ZDISRC0, src}, {ZDIDES0, dst}, {ZDICNT0, 0x24000000 | count}, {ZDICNT0, 0x24100000 | count}, {ZDCON0, 1}};
    }
};

TEST_F(CombShiftDma, RightMovesEachRowDescendingBottomRowFirst)
{
    const uint32_t b = lcd();
    // Row 5 ends just before b + 960, so the first byte goes from b + 958 to b + 959. Going down,
    // each byte is read before its left neighbour is written over it; going up would spread one
    // byte along the row.
    std::vector<Write> expected = transfer(0x20000000 | (b + 160 * 6 - 2), 0xa0000000 | (b + 160 * 6 - 1), 7);
    const auto row4 = transfer(0x20000000 | (b + 160 * 5 - 2), 0xa0000000 | (b + 160 * 5 - 1), 7);
    expected.insert(expected.end(), row4.begin(), row4.end());
    EXPECT_EQ(writes_of(RIGHT, 7, 4, 6), expected);
}

TEST_F(CombShiftDma, UpMovesRowSegmentsAscendingTopRowFirst)
{
    const uint32_t b = lcd();
    std::vector<Write> expected;
    // Amount 3 moves two rows. Row 1 is the source for row 0, so it must be copied before row 2
    // overwrites it.
    for (uint32_t y = 0; y < 2; y++) {
        const auto t = transfer(0x10000000 | (b + 160 * (y + 1) + 20), 0x90000000 | (b + 160 * y + 20), 20);
        expected.insert(expected.end(), t.begin(), t.end());
    }
    EXPECT_EQ(writes_of(UP, 3, 20, 40), expected);
}

TEST_F(CombShiftDma, DownStartsAtTheBottomRow)
{
    const uint32_t b = lcd();
    // Amount 2 moves a single row, 238 to 239, with the 20 bytes of columns 140 to 159.
    const auto expected = transfer(0x10000000 | (b + 160 * 238 + 140), 0x90000000 | (b + 160 * 239 + 140), 20);
    EXPECT_EQ(writes_of(DOWN, 2, 140, 160), expected);
}

TEST_F(CombShiftDma, ChannelIdleAfterTheShift)
{
    board.call("lcd_shift_peine", LEFT, 159, 0, 240);
    // The low 20 bits hold the bytes still to move. Zero on return means the last row's transfer
    // has finished, not merely started.
    EXPECT_EQ(board.bus().cpu_read(chip_addresses::ZDCCNT0, 4) & 0xfffff, 0u);
}

class BarsTables : public EffectBoard {};

TEST_F(BarsTables, ArePermutationsStartingWithTheDocumentedLines)
{
    struct Table { const char* name; uint32_t size; std::vector<uint8_t> first; };
    for (const Table& t : {Table{"random_barras_h", 240, {224, 1, 181, 145}},
                           Table{"random_barras_v", 160, {158, 1, 56, 145}}}) {
        std::vector<uint8_t> entries = board.read_bytes(board.symbol(t.name), t.size);
        // Has to run before the sort below, which destroys the table's order.
        EXPECT_TRUE(std::equal(t.first.begin(), t.first.end(), entries.begin())) << t.name;
        std::vector<uint8_t> identity(t.size);
        std::iota(identity.begin(), identity.end(), uint8_t(0));
        std::sort(entries.begin(), entries.end());
        // Once sorted, a permutation equals 0, 1, 2 and so on up to size - 1; a repeated or
        // missing line would shift the entries and fail.
        EXPECT_EQ(entries, identity) << t.name;
    }
}

}  // namespace
}  // namespace ev40
