// Intermediate screens that only the right order of a step's actions and of the counter
// produces, taken at the nth entry of a function the effect calls (for paused effects the
// nth pause, which holds the screen after n steps), and the flash's passes.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "effect_fixture.h"

namespace ev40 {
namespace {

using Expect = std::function<Frame(const Frame& old_picture, const Frame& photo)>;

// One snapshot: the screen as it stands when `probe` is entered for the `entry`-th time while
// `effect` runs with `sense`.
struct StepCase {
    const char* label;
    const char* effect;
    uint32_t sense;
    const char* probe;  // function whose entry is observed
    uint32_t entry;     // 1-based
    // Builds the screen from the two untouched pictures and not from an earlier step, so each row
    // stands by itself.
    Expect expect;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.label; }

// Screen columns [c0, c1) show old columns starting at `from`; the rest as `base`.
Frame old_cols_moved(Frame base, const Frame& old_picture, int c0, int c1, int from)
{
    // `base` is a copy, so the caller's picture is unchanged. Column c0 takes old column `from`:
    // with 0, 158 and 2, columns 0 to 157 show old columns 2 to 159. The range must not run past
    // old column 159.
    for (int x = c0; x < c1; x++) put_col(base, x, old_picture, from + x - c0);
    return base;
}

const StepCase kSteps[] = {
    {"Empuje_LEFT_step1", "efectoEmpuje", 0, "sw_delay_ms", 1,
     [](const Frame& o, const Frame& p) {
         // The whole picture has moved left by one column, and the photo enters at the right with
         // its column 0.
         Frame f = old_cols_moved(o, o, 0, 159, 1);
         put_col(f, 159, p, 0);
         return f;
     }},
    {"Empuje_DOWN_step2", "efectoEmpuje", 3, "sw_delay_ms", 2,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         // The photo enters from its bottom row: row 239 came in first and was pushed down to row
         // 1 by the second step, which brought in row 238 above it. Feeding it from row 0 would
         // turn it upside down.
         for (int y = 2; y < kRows; y++) put_row(f, y, o, y - 2);
         put_row(f, 1, p, 239);
         put_row(f, 0, p, 238);
         return f;
     }},
    {"Barrido_RIGHT_step2", "efectoBarrido", 1, "sw_delay_ms", 2,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         // A sweep moves nothing: each photo column is drawn at its final place, here from column
         // 159 towards the left.
         put_col(f, 159, p, 159);
         put_col(f, 158, p, 158);
         return f;
     }},
    {"Barrido_UP_step1", "efectoBarrido", 2, "sw_delay_ms", 1,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         put_row(f, 0, p, 0);
         return f;
     }},
    // After the step with counter x: columns 0..x-1 show old columns 160-x..159, the rest the photo.
    {"Revelado_LEFT_step2", "efectoRevelado", 0, "sw_delay_ms", 2,
     [](const Frame& o, const Frame& p) { return old_cols_moved(p, o, 0, 158, 2); }},
    {"Revelado_LEFT_last_pause", "efectoRevelado", 0, "sw_delay_ms", 159,
     [](const Frame& o, const Frame& p) { return old_cols_moved(p, o, 0, 1, 159); }},
    {"Revelado_RIGHT_step2", "efectoRevelado", 1, "sw_delay_ms", 2,
     [](const Frame& o, const Frame& p) { return old_cols_moved(p, o, 2, 160, 0); }},
    {"Revelado_UP_last_pause", "efectoRevelado", 2, "sw_delay_ms", 239,
     [](const Frame& o, const Frame& p) {
         // One row of the old picture is left, its row 239, now at the top. It is replaced after
         // this pause and without a further one, which is why there are 239 pauses for 240 rows.
         Frame f = p;
         put_row(f, 0, o, 239);
         return f;
     }},
    {"Cobertura_LEFT_step1", "efectoCobertura", 0, "sw_delay_ms", 1,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         // The photo has advanced by one column, and its newest column stands twice, at 158 and at
         // the edge. After n steps n + 1 columns are therefore covered.
         put_col(f, 158, p, 0);
         put_col(f, 159, p, 0);
         return f;
     }},
    {"Cobertura_RIGHT_last_pause", "efectoCobertura", 1, "sw_delay_ms", 159,
     [](const Frame&, const Frame& p) {
         Frame f = p;
         // The old picture is gone, but column 0 still holds the second copy of photo column 1.
         // Photo column 0 arrives after this pause.
         put_col(f, 0, p, 1);
         return f;
     }},
    {"Cobertura_DOWN_step2", "efectoCobertura", 3, "sw_delay_ms", 2,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         // Two steps cover three rows: 239 has slid down to row 2, and 238, the newest, stands in
         // rows 1 and 0.
         put_row(f, 0, p, 238);
         put_row(f, 1, p, 238);
         put_row(f, 2, p, 239);
         return f;
     }},
    {"DivisionEntrante_HORIZONTAL_step1", "efectoDivisionEntrante", 0, "sw_delay_ms", 1,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         // Each step draws one column at either side, so 80 steps close the 160 columns.
         put_col(f, 0, p, 0);
         put_col(f, 159, p, 159);
         return f;
     }},
    {"DivisionSaliente_VERTICAL_step2", "efectoDivisionSaliente", 2, "sw_delay_ms", 2,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         // Starts at the two middle rows, 119 and 120, and grows by a row on each side: two steps
         // give 118 to 121.
         for (int y : {118, 119, 120, 121}) put_row(f, y, p, y);
         return f;
     }},
    {"CuadradoEntrante_top_edge", "efectoCuadradoEntrante", 4, "sw_delay_ms", 1,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         // Each edge is followed by its own pause, so the first pause shows the top edge alone.
         put_row(f, 0, p, 0);
         return f;
     }},
    {"CuadradoEntrante_border", "efectoCuadradoEntrante", 4, "sw_delay_ms", 4,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         put_row(f, 0, p, 0);
         put_row(f, 239, p, 239);
         put_col(f, 0, p, 0);
         put_col(f, 159, p, 159);
         return f;
     }},
    {"CuadradoEntrante_second_rectangle_right_edge", "efectoCuadradoEntrante", 4, "sw_delay_ms", 7,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         put_row(f, 0, p, 0);
         put_row(f, 239, p, 239);
         put_col(f, 0, p, 0);
         put_col(f, 159, p, 159);
         // Pause 7 is the four edges of the first rectangle plus three of the second. The left
         // edge is missing: column 1 still shows the old picture in rows 2 to 237.
         put_row(f, 1, p, 1, 1, 159);
         put_row(f, 238, p, 238, 1, 159);
         put_col(f, 158, p, 158, 1, 239);
         return f;
     }},
    {"CuadradoSaliente_centre", "efectoCuadradoSaliente", 4, "sw_delay_ms", 4,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         // The first rectangle is already a solid block of 2 by 2 bytes, with corners (79, 119)
         // and (80, 120).
         put_row(f, 119, p, 119, 79, 81);
         put_row(f, 120, p, 120, 79, 81);
         return f;
     }},
    {"CuadradoSaliente_third_rectangle", "efectoCuadradoSaliente", 4, "sw_delay_ms", 12,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         // The third rectangle runs from (78, 117) to (81, 122). The three outlines together leave
         // no gap, so the whole block shows the photo.
         for (int y = 117; y <= 122; y++) put_row(f, y, p, y, 78, 82);
         return f;
     }},
    {"Barras_HORIZONTAL_step0", "efectoBarras", 0, "sw_delay_ms", 1,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         // The first line drawn is the first entry of random_barras_h; the step 3 row checks the
         // first four.
         put_row(f, 224, p, 224);
         return f;
     }},
    {"Barras_HORIZONTAL_step3", "efectoBarras", 0, "sw_delay_ms", 4,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         for (int y : {224, 1, 181, 145}) put_row(f, y, p, y);
         return f;
     }},
    {"Barras_VERTICAL_step0", "efectoBarras", 2, "sw_delay_ms", 1,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         put_col(f, 158, p, 158);
         return f;
     }},
    {"Barras_VERTICAL_step3", "efectoBarras", 2, "sw_delay_ms", 4,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         for (int x : {158, 1, 56, 145}) put_col(f, x, p, x);
         return f;
     }},
    // The ninth strip shift starts the second step.
    {"Peine_HORIZONTAL_step1", "efectoPeine", 0, "lcd_shift_peine", 9,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         // Eight strips of 30 rows. Even ones slide right and odd ones left, while the photo
         // column appears at its final place in the column set free.
         for (int strip = 0; strip < 8; strip++) {
             const int r0 = 30 * strip, r1 = r0 + 30;
             for (int y = r0; y < r1; y++) {
                 for (int x = 0; x < kCols; x++) {
                     if (strip % 2 == 0)
                         at(f, x, y) = x == 0 ? at(p, 0, y) : at(o, x - 1, y);
                     else
                         at(f, x, y) = x == 159 ? at(p, 159, y) : at(o, x + 1, y);
                 }
             }
         }
         return f;
     }},
    {"Peine_VERTICAL_step1", "efectoPeine", 2, "lcd_shift_peine", 9,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         for (int strip = 0; strip < 8; strip++) {
             const int c0 = 20 * strip, c1 = c0 + 20;
             for (int y = 0; y < kRows; y++) {
                 // A vertical shift moves one row fewer than its `cantidad`, so the row next to
                 // the edge stays behind. In an even strip rows 1 and 2 both show old row 1, and
                 // old row 0 is covered by the photo.
                 int src = 0;
                 const Frame* from = &o;
                 if (strip % 2 == 0) {  // slides down; row 1 stays and appears twice
                     if (y == 0) from = &p;
                     else src = y == 1 ? 1 : y - 1;
                 } else {               // slides up; row 238 stays and appears twice
                     if (y == 239) { from = &p; src = 239; }
                     else src = y == 238 ? 238 : y + 1;
                 }
                 put_row(f, y, *from, src, c0, c1);
             }
         }
         return f;
     }},
    {"Peine_VERTICAL_step2", "efectoPeine", 2, "lcd_shift_peine", 17,
     [](const Frame& o, const Frame& p) {
         Frame f = o;
         for (int strip = 0; strip < 8; strip++) {
             const int c0 = 20 * strip, c1 = c0 + 20;
             for (int y = 0; y < kRows; y++) {
                 if (strip % 2 == 0) {
                     // Photo rows 0 and 1 are in place. Old row 1 now stands in rows 2 and 3, the
                     // second copy coming from y - 2.
                     if (y < 2) put_row(f, y, p, y, c0, c1);
                     else put_row(f, y, o, y == 2 ? 1 : y - 2, c0, c1);
                 } else {
                     // The mirror image: photo rows 238 and 239 are in place and old row 238
                     // stands in rows 236 and 237.
                     if (y > 237) put_row(f, y, p, y, c0, c1);
                     else put_row(f, y, o, y == 237 ? 238 : y + 2, c0, c1);
                 }
             }
         }
         return f;
     }},
};

class EffectSteps : public EffectBoard, public ::testing::WithParamInterface<StepCase> {};

TEST_P(EffectSteps, ScreenAtEntry)
{
    const StepCase& c = GetParam();
    const Frame old_picture = random_frame(3);
    const Frame photo = random_frame(4);
    set_up_pictures(old_picture, photo);

    const Frame seen = screen_at_entry(c.effect, c.sense, c.probe, c.entry);

    const Frame expected = c.expect(old_picture, photo);
    size_t differing = 0;
    // Counting the differences makes a failure print one number instead of two whole screens.
    for (size_t i = 0; i < kLcdBufferSize; i++) differing += seen[i] != expected[i];
    EXPECT_EQ(differing, 0u) << "bytes differing from the expected screen";
}

INSTANTIATE_TEST_SUITE_P(Orders, EffectSteps, ::testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.label); });

// The 120 rectangles of a square effect, as the closed form of its cycles gives them: cycle k
// draws three rectangles with the top-left corners below, each symmetric about the centre.
struct SquareCase {
    const char* effect;
    // d is 1 for the inward effect and -1 for the outward one. Inward, cycle 0 has the corners (0,
    // 0), (1, 1), (1, 2) and cycle 39 has (78, 117), (79, 118), (79, 119). Moving 2 columns and 3
    // rows per cycle brings both directions to the centre together. Outward ends with (1, 2), (0,
    // 1), (0, 0), so it is not the exact reverse.
    int x0, y0, d;  // cycle k's corners: (x0 + 2dk, y0 + 3dk), then +d on both, then +d on y
};

void PrintTo(const SquareCase& c, std::ostream* os) { *os << c.effect; }

class SquareRectangles : public EffectBoard, public ::testing::WithParamInterface<SquareCase> {};

TEST_P(SquareRectangles, AreTheHundredTwentyOutlinesInOrder)
{
    const SquareCase& c = GetParam();
    set_up_pictures(random_frame(9), random_frame(10));
    // Chain mode lets the real lcd_putSquare run after recording its arguments; the check of the
    // final screen depends on that.
    EntryProbe squares(board, "lcd_putSquare", EntryProbe::Mode::Chain);

    run_effect(c.effect, 4);

    std::vector<EntryProbe::Args> expected;
    for (int k = 0; k < 40; k++) {
        // Signed arithmetic, since d may be negative. The corners themselves stay at zero or
        // above, so the casts below keep their values.
        const int x = c.x0 + 2 * c.d * k, y = c.y0 + 3 * c.d * k;
        for (auto [cx, cy] : {std::pair{x, y}, std::pair{x + c.d, y + c.d}, std::pair{x + c.d, y + 2 * c.d}})
            expected.push_back({kPhotoAddress, uint32_t(cx), uint32_t(cy), uint32_t(159 - cx), uint32_t(239 - cy)});
    }
    EXPECT_EQ(squares.args(), expected);
    EXPECT_TRUE(screen() == random_frame(10));
}

INSTANTIATE_TEST_SUITE_P(Squares, SquareRectangles,
                         ::testing::Values(SquareCase{"efectoCuadradoEntrante", 0, 0, 1},
                                           SquareCase{"efectoCuadradoSaliente", 79, 119, -1}),
                         [](const auto& info) { return std::string(info.param.effect); });

// The flash darkens through OR masks 0x66, 0x99, 0xcc, 0xff and emerges through 0x99, 0x66,
// 0x33, 0x00; each pass ends with its write of the last byte.
class FlashPasses : public EffectBoard {};

TEST_F(FlashPasses, DarkensToBlackThenEmergesOnWhitePhoto)
{
    const Frame old_picture = random_frame(5);
    // With a photo of zero bytes, each emerging pass shows its mask unmixed.
    set_up_pictures(old_picture, Frame(kLcdBufferSize, 0x00));
    LastByteProbe passes(board);

    run_effect("efectoFlash", 4);

    // Fatal on purpose: the checks below index frames 0 to 7.
    ASSERT_EQ(passes.frames().size(), 8u);
    Frame first = old_picture;
    for (auto& b : first) b |= 0x66;
    EXPECT_TRUE(passes.frames()[0] == first);
    // The second mask is ORed onto the result of the first, and 0x66 | 0x99 is 0xff, so the screen
    // is black from pass 2 whatever the old picture was.
    for (size_t pass = 1; pass < 4; pass++)
        EXPECT_TRUE(passes.frames()[pass] == Frame(kLcdBufferSize, 0xff)) << "darkening pass " << pass + 1;
    const uint8_t emerging[] = {0x99, 0x66, 0x33, 0x00};
    for (size_t k = 0; k < 4; k++)
        EXPECT_TRUE(passes.frames()[4 + k] == Frame(kLcdBufferSize, emerging[k])) << "emerging pass " << k + 1;
}

TEST_F(FlashPasses, EmergingPassesReadOnlyThePhoto)
{
    const Frame photo = random_frame(6);
    set_up_pictures(random_frame(7), photo);
    LastByteProbe passes(board);

    run_effect("efectoFlash", 4);

    ASSERT_EQ(passes.frames().size(), 8u);
    const uint8_t masks[] = {0x99, 0x66, 0x33, 0x00};
    for (size_t k = 0; k < 4; k++) {
        Frame expected = photo;
        // Each pass has to start again from the photo. ORing onto the screen would leave it at
        // 0xff, since an OR cannot clear a bit. The last mask, 0x00, gives the photo itself.
        for (auto& b : expected) b |= masks[k];
        EXPECT_TRUE(passes.frames()[4 + k] == expected) << "emerging pass " << k + 1;
    }
}

}  // namespace
}  // namespace ev40
