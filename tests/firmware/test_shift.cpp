// Frame-buffer shifts: the moved ranges of every sense and mode against a reference built
// from the ranges each mode scrolls, the ZDMA0 transfers with their directions and addresses,
// and the calls that must leave channel and memory alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "board/board.h"
#include "harness/firmware_test.h"
#include "screen_model.h"
#include "zdma_log.h"

namespace {

namespace screen = ev40::screen;
namespace zdma = ev40::zdma;

// Runs lcd_shift and judges it twice: by the frame buffer it leaves, compared with a copy shifted
// in plain C++, and by the transfers it programs, extracted from the recorded accesses. A
// ShiftCase feeds both sides, through moved and reference for the memory and through programmed
// for the channel, so the two expectations are derived separately. The fixture fills the screen
// with a known pattern and keeps it as before, from which each expected screen is built. The
// buffer is handled as 240 rows of 160 bytes, and one place means one byte sideways or one row up
// or down.
constexpr uint8_t LEFT = 0, RIGHT = 1, UP = 2, DOWN = 3;
constexpr uint8_t NO_EFECTO = 0, REVELADO = 1, COBERTURA = 2;
constexpr int kLast = -1;  // cantidad: the last column (159) or row (239)

struct ShiftCase {
    uint8_t sense, efecto;
    int cantidad;
};

bool horizontal(uint8_t sense) { return sense == LEFT || sense == RIGHT; }
int last_index(uint8_t sense) { return horizontal(sense) ? 159 : 239; }
// kLast is resolved here, to 159 or 239 depending on the sense; both fit the uint8_t that
// lcd_shift takes.
uint8_t amount(const ShiftCase& c) { return uint8_t(c.cantidad == kLast ? last_index(c.sense) : c.cantidad); }

std::string case_name(const ShiftCase& c)
{
    // The sense indexes this table directly, so it must be 0 to 3. A mode above COBERTURA gets its
    // number instead, as in LeftMode7200 for mode 7 and amount 200, which keeps the test names
    // distinct.
    static const char* senses[] = {"Left", "Right", "Up", "Down"};
    static const char* modes[] = {"Whole", "Reveal", "Cover"};
    const std::string mode = c.efecto <= COBERTURA ? modes[c.efecto] : "Mode" + std::to_string(c.efecto);
    const std::string n = c.cantidad == kLast ? "Last" : std::to_string(c.cantidad);
    return std::string(senses[c.sense]) + mode + n;
}

// GoogleTest finds this by overload and prints the call in failure messages, with kLast already
// turned into the real amount.
void PrintTo(const ShiftCase& c, std::ostream* os)
{
    *os << "lcd_shift(" << int(c.sense) << ", " << int(c.efecto) << ", " << int(amount(c)) << ")";
}

// The first and last column (or row) whose content moves one place, and where it moves.
struct Range {
    int first, last, step;
};

Range moved(const ShiftCase& c)
{
    const int n = amount(c), last = last_index(c.sense), size = last + 1;
    // Any mode other than REVELADO and COBERTURA counts as a whole-screen shift, so mode 7 with
    // amount 200 moves the same range as NO_EFECTO with 0.
    const uint8_t mode = c.efecto == REVELADO || c.efecto == COBERTURA ? c.efecto : NO_EFECTO;
    const bool toward_low = c.sense == LEFT || c.sense == UP;
    if (mode == NO_EFECTO) return toward_low ? Range{1, last, -1} : Range{0, last - 1, +1};
    // Reveal works from the edge the content moves toward. With n = 50, LEFT moves columns 1 to 50
    // into 0 to 49, and RIGHT moves 109 to 158 into 110 to 159.
    if (mode == REVELADO) return toward_low ? Range{1, n, -1} : Range{last - n, last - 1, +1};
    // Cover works from the opposite edge. With n = 3, LEFT moves columns 157 to 159 into 156 to
    // 158, and RIGHT moves 0 to 2 into 1 to 3.
    return toward_low ? Range{size - n, last, -1} : Range{0, n - 1, +1};
}

screen::Screen reference(const screen::Screen& before, const ShiftCase& c)
{
    // Reading from before and writing to after makes the loop order irrelevant although the ranges
    // overlap, and bytes outside the destination keep their old value.
    screen::Screen after = before;
    const Range r = moved(c);
    for (int i = r.first; i <= r.last; i++) {
        const int j = i + r.step;
        if (horizontal(c.sense)) {
            for (int y = 0; y < 240; y++) after.bytes[y * 160 + j] = before.bytes[y * 160 + i];
        } else {
            for (int x = 0; x < 160; x++) after.bytes[j * 160 + x] = before.bytes[i * 160 + x];
        }
    }
    return after;
}

// The channel's programming for each transfer: anchor s and amount n of the mode, then
// per-row (horizontal) or whole-block (vertical) addresses with their directions.
std::vector<zdma::Transfer> programmed(const ShiftCase& c, uint32_t b)
{
    const uint32_t last = uint32_t(last_index(c.sense));
    // A whole shift keeps both at the last index. Reveal shortens n and leaves the anchor at the
    // edge; cover moves the anchor as well. LEFT cover of 3 reads from column 160 - 3 = 157 and
    // writes from 156, three bytes per row.
    uint32_t s = last, n = last;
    if (c.efecto == REVELADO) n = amount(c);
    if (c.efecto == COBERTURA) s = n = amount(c);
    std::vector<zdma::Transfer> t;
    switch (c.sense) {
    case LEFT:
        for (uint32_t y = 0; y < 240; y++)
            t.push_back({0x10000000 | (b + 160 * y + 160 - s), 0x90000000 | (b + 160 * y + 159 - s), zdma::kModes | n});
        break;
    case RIGHT:
        // Source and destination overlap by all but one byte, so a move to higher addresses starts
        // at the high end and descends, or it would read bytes it has just overwritten. The rows
        // also run from 239 to 0, and the test compares the transfers in that order.
        for (int y = 239; y >= 0; y--)
            t.push_back({0x20000000 | (b + 160 * y + s - 1), 0xa0000000 | (b + 160 * y + s), zdma::kModes | n});
        break;
    case UP:
        t.push_back({0x10000000 | (b + 160 * (240 - s)), 0x90000000 | (b + 160 * (239 - s)), zdma::kModes | 160 * n});
        break;
    default:
        // Both addresses are the last byte of a row, because the block descends. Cover of 3 rows
        // reads from offset 479, the end of row 2, writes from 639, the end of row 3, and moves
        // 480 bytes.
        t.push_back({0x20000000 | (b + 160 * s - 1), 0xa0000000 | (b + 160 * (s + 1) - 1), zdma::kModes | 160 * n});
        break;
    }
    return t;
}

class ShiftTest : public ev40::FirmwareTest {
protected:
    ev40::testing::AccessRecorder recorder{board.events()};
    ShiftTest() : FirmwareTest(ev40::BoardOptions{.load_pictures = false})
    {
        // Neighbouring bytes in a row differ by 13 and vertical neighbours by 37 (160 * 13 + 5,
        // modulo 256), so a shift by one place in either direction changes the bytes it moves.
        for (uint32_t i = 0; i < screen::kSize; i++) before.bytes[i] = uint8_t(i * 13 + i / 160 * 5 + 1);
        screen::write(board, before);
    }
    uint32_t buffer() const { return board.symbol("lcd_buffer"); }
    std::vector<ev40::testing::RecordedAccess> logged_shift(uint8_t sense, uint8_t efecto, uint8_t cantidad)
    {
        recorder.clear();
        recorder.start();
        board.call("lcd_shift", sense, efecto, cantidad);
        recorder.stop();
        return recorder.accesses();
    }
    screen::Screen before;
};

class ShiftCases : public ShiftTest, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(ShiftCases, MoveTheirRangeOnePlaceAsProgrammed)
{
    const ShiftCase& c = GetParam();
    const auto log = logged_shift(c.sense, c.efecto, amount(c));
    EXPECT_EQ(screen::diff(reference(before, c), screen::read(board)), "");
    const auto t = zdma::transfers(log);
    const auto expected = programmed(c, buffer());
    // The counts must agree before the loop indexes both lists: 240 transfers for a horizontal
    // shift, one per row, and a single one for a vertical shift.
    ASSERT_EQ(t.size(), expected.size());
    for (size_t i = 0; i < t.size(); i++) ASSERT_EQ(t[i], expected[i]) << "transfer " << i;
}

std::vector<ShiftCase> all_cases()
{
    std::vector<ShiftCase> cases;
    for (uint8_t sense : {LEFT, RIGHT, UP, DOWN}) {
        const ShiftCase per_sense[] = {
            {sense, NO_EFECTO, 0},  {sense, NO_EFECTO, 37}, {sense, 7, 200},       // amount ignored
            {sense, REVELADO, 1},   {sense, REVELADO, 50},  {sense, REVELADO, kLast},
            {sense, COBERTURA, 1},  {sense, COBERTURA, 3},  {sense, COBERTURA, 100}, {sense, COBERTURA, kLast},
        };
        cases.insert(cases.end(), std::begin(per_sense), std::end(per_sense));
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Shift, ShiftCases, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return case_name(info.param); });

TEST_F(ShiftTest, WholeScreenShiftsDuplicateTheEdgeLeftBehind)
{
    struct Edge {
        uint8_t sense;
        uint32_t a, b;  // two byte columns (horizontal) or rows that end up equal
    };
    for (const Edge& e : {Edge{LEFT, 158, 159}, Edge{RIGHT, 0, 1}, Edge{UP, 238, 239}, Edge{DOWN, 0, 1}}) {
        SCOPED_TRACE(int(e.sense));
        // Each sense starts from the original pattern; otherwise the edge would be compared with
        // the result of the previous shift.
        screen::write(board, before);
        board.call("lcd_shift", e.sense, NO_EFECTO, 0);
        const screen::Screen s = screen::read(board);
        if (horizontal(e.sense)) {
            for (uint32_t y = 0; y < 240; y++) {
                ASSERT_EQ(s.bytes[y * 160 + e.a], s.bytes[y * 160 + e.b]) << "row " << y;
                // Equality alone would also hold if both columns were wrong, so the value is tied
                // to the original edge: after LEFT, columns 158 and 159 both hold the old column
                // 159.
                ASSERT_EQ(s.bytes[y * 160 + e.a], before.bytes[y * 160 + (e.sense == LEFT ? 159 : 0)]);
            }
        } else {
            for (uint32_t x = 0; x < 160; x++) {
                ASSERT_EQ(s.bytes[e.a * 160 + x], s.bytes[e.b * 160 + x]) << "byte " << x;
                ASSERT_EQ(s.bytes[e.a * 160 + x], before.bytes[(e.sense == UP ? 239 : 0) * 160 + x]);
            }
        }
    }
}

// No sense, or an amount that would address bytes outside the rows or the buffer: nothing is
// written, neither to memory nor to the channel.
TEST_F(ShiftTest, CallsWithNothingToMoveTouchNothing)
{
    // The limits depend on the sense: 160 is the first amount too large for LEFT and RIGHT, 240
    // for UP and DOWN.
    const ShiftCase cases[] = {
        {4, NO_EFECTO, 0}, {4, REVELADO, 5}, {4, COBERTURA, 5}, {5, NO_EFECTO, 1}, {255, 1, 1},
        {LEFT, REVELADO, 0}, {RIGHT, COBERTURA, 0}, {UP, REVELADO, 0}, {DOWN, COBERTURA, 0},
        {LEFT, COBERTURA, 160}, {RIGHT, REVELADO, 160}, {RIGHT, COBERTURA, 255},
        {UP, COBERTURA, 240}, {DOWN, REVELADO, 240}, {DOWN, COBERTURA, 255},
    };
    const uint32_t b = buffer();
    // These bands catch writes just outside the buffer. A LEFT cover of 160 would start writing
    // one byte below it, and a DOWN cover of 240 would write the row above its end.
    const auto below = board.read_bytes(b - 256, 256);
    const auto above = board.read_bytes(b + screen::kSize, 256);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "lcd_shift(" << int(c.sense) << ", " << int(c.efecto) << ", "
                                          << c.cantidad << ")");
        EXPECT_TRUE(logged_shift(c.sense, c.efecto, uint8_t(c.cantidad)).empty());
        EXPECT_EQ(screen::read(board), before);
        EXPECT_EQ(board.read_bytes(b - 256, 256), below);
        EXPECT_EQ(board.read_bytes(b + screen::kSize, 256), above);
    }
}

}  // namespace
