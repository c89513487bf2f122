// The status line's text: the speed over the last second of host time (not since the start), the
// status line's fields, and fields wrapped to a width.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include <string>
#include <vector>

#include "front/run/status_text.h"

namespace ev40 {
namespace {

// A stretch of host time at one pace: `factor` virtual seconds per host second, or paused.
struct Phase {
    // Times 64 and truncated to whole rounds: 0.5 gives 32, while 1.2 gives 76 (76.8 cut), about
    // 1.19 s and still more than the one second measured.
    double host_seconds;
    double factor;
    bool paused = false;
};
struct SpeedCase {
    const char* name;
    std::vector<Phase> phases;
    std::string ratio;
};

class RecentSpeedTable : public ::testing::TestWithParam<SpeedCase> {};

// Samples as the window takes them, about sixty a second (64, which binary fractions hold
// exactly); a pause holds the host time run.
TEST_P(RecentSpeedTable, IsTheRatioOverTheLastSecond)
{
    RecentSpeed speed;
    double host = 0, virt = 0;
    // The starting point that later samples are measured from: after half a second at factor 4 the
    // run stands at host 0.5 and virtual 2, hence 4.00x. With no phases it is the sole sample, and
    // the ratio is "-".
    speed.sample(host, virt);
    for (const Phase& phase : GetParam().phases)
        for (int round = 0; round < int(phase.host_seconds * 64); ++round) {
            // A paused round repeats the last pair of times, so its factor is never read. The 5 s
            // pause adds 320 equal samples, which must not push the running time before it out of
            // the measurement.
            if (!phase.paused) {
                host += 1.0 / 64;
                virt += phase.factor / 64;
            }
            speed.sample(host, virt);
        }
    EXPECT_EQ(speed.ratio(), GetParam().ratio);
}

// ChangedHalfASecondAgo mixes two paces within the second: 0.5 s at 1 and 0.5 s at 3 give 2
// virtual seconds, so 2.00x.
INSTANTIATE_TEST_SUITE_P(
    Table, RecentSpeedTable,
    ::testing::Values(SpeedCase{"NoHostTimeYet", {}, "-"},
                      SpeedCase{"RealTime", {{3, 1}}, "1.00x"},
                      SpeedCase{"WithinTheFirstSecond", {{0.5, 4}}, "4.00x"},
                      SpeedCase{"FastForwardAfterRealTime", {{10, 1}, {1.5, 30}}, "30.0x"},
                      SpeedCase{"RealTimeAfterFastForward", {{10, 30}, {1.2, 1}}, "1.00x"},
                      SpeedCase{"ChangedHalfASecondAgo", {{5, 1}, {0.5, 3}}, "2.00x"},
                      SpeedCase{"APauseDoesNotCount", {{2, 2}, {5, 0, true}, {0.5, 2}}, "2.00x"}),
    [](const auto& info) { return std::string(info.param.name); });

// The facts are filled by position, so the rows depend on the order of the members of StatusFacts.
struct StatusCase {
    const char* name;
    StatusFacts facts;
    std::vector<std::string> fields;
};

class StatusFieldsTable : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusFieldsTable, SayTimeSpeedStatePenAndFunction)
{
    EXPECT_EQ(status_fields(GetParam().facts), GetParam().fields);
}

// The pen's position appears only while it is down, even at 0,0, and an empty function name gives
// way to the address in eight hex digits. In Ended the closing text takes the place of speed,
// state, pen and function, cut at its commas into fields of its own so that it can wrap.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusFieldsTable,
    ::testing::Values(
        StatusCase{"RunningInAFunction",
                   {12.3456, "1.00x", "running", "realtime", false, 0, 0, 0x0c100010, "lcd_putpixel+0x10", ""},
                   {"12.346 s", "1.00x real time", "running (realtime)", "pen up", "in lcd_putpixel+0x10"}},
        StatusCase{"PenDownWhilePaused",
                   {2.5, "-", "paused", "2x", true, 319, 239, 0x0c100000, "main", ""},
                   {"2.500 s", "- real time", "paused (2x)", "pen down 319,239", "in main"}},
        StatusCase{"OutsideTheProgram",
                   {0, "31.4x", "fast-forward", "max", true, 0, 0, 0x18, "", ""},
                   {"0.000 s", "31.4x real time", "fast-forward (max)", "pen down 0,0", "at 0x00000018"}},
        StatusCase{"Ended",
                   {117.2, "9.40x", "running", "realtime", false, 0, 0, 0x1008, "",
                    "main returned at pc 0x00001008, mode SVC, 117200.000 ms"},
                   {"117.200 s", "closing", "main returned at pc 0x00001008", "mode SVC", "117200.000 ms"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct WrapCase {
    const char* name;
    std::vector<std::string> fields;
    int width;
    std::vector<std::string> lines;
};

class WrapFieldsTable : public ::testing::TestWithParam<WrapCase> {};

// One unit of width a character, as a fixed-width font would measure.
TEST_P(WrapFieldsTable, KeepsEveryLineWithinTheWidth)
{
    const auto chars = [](const std::string& text) { return int(text.size()); };
    const std::vector<std::string> lines = wrap_fields(GetParam().fields, GetParam().width, chars);
    EXPECT_EQ(lines, GetParam().lines);
    // Checks the table as well: an expected line wider than its own width fails here even when the
    // result matches it.
    for (const std::string& line : lines) EXPECT_LE(chars(line), GetParam().width) << line;
}

// Three spaces join two fields, so "ab" and "cd" take 2 + 3 + 2 = 7 and just fit 7; a third such
// field would need 12. A field too wide for a line of its own keeps its first characters and ends
// in three dots: 5 + 3 = 8.
INSTANTIATE_TEST_SUITE_P(
    Table, WrapFieldsTable,
    ::testing::Values(WrapCase{"AllOnOneLine", {"ab", "cd"}, 20, {"ab   cd"}},
                      WrapCase{"ExactlyTheWidth", {"ab", "cd"}, 7, {"ab   cd"}},
                      WrapCase{"AtAFieldBoundary", {"ab", "cd", "ef"}, 8, {"ab   cd", "ef"}},
                      WrapCase{"AFieldALine", {"abcd", "efgh"}, 5, {"abcd", "efgh"}},
                      WrapCase{"TooWideIsShortened", {"ab", "abcdefghij", "cd"}, 8, {"ab", "abcde...", "cd"}},
                      WrapCase{"Nothing", {}, 8, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlaceCase {
    const char* name;
    int window, screen;
    InspectorPlace place;
};

class InspectorPlaceTable : public ::testing::TestWithParam<PlaceCase> {};

// The column of 330 pixels a scale of its text, at most 2: never past the screen's edge.
TEST_P(InspectorPlaceTable, KeepsTheWindowOnTheScreen)
{
    const PlaceCase& c = GetParam();
    const InspectorPlace p = place_inspector(c.window, c.screen, 330, 2);
    EXPECT_EQ(p.left, c.place.left);
    EXPECT_EQ(p.width, c.place.width);
    EXPECT_EQ(p.text_scale, c.place.text_scale);
    EXPECT_EQ(p.beside, c.place.beside);
    // An inspector laid over the window adds no width. The larger of the two widths is the bound
    // because a window may already be wider than its screen.
    EXPECT_LE(c.window + (p.beside ? p.width : 0), std::max(c.window, c.screen));
}

// Beside the window the largest scale that fits wins: 1146 + 660 = 1806 fits 1920, but 826 + 660 =
// 1486 exceeds 1280, so that row drops to 330. Where even 330 does not fit, the column lies over
// the window, flush with its right edge: 2106 - 660 = 1446.
INSTANTIATE_TEST_SUITE_P(
    Table, InspectorPlaceTable,
    ::testing::Values(PlaceCase{"BesideInLargeText", 1146, 1920, {1146, 660, 2, true}},
                      PlaceCase{"BesideInSmallText", 826, 1280, {826, 330, 1, true}},
                      PlaceCase{"OverTheRightOfAWideWindow", 2106, 2200, {1446, 660, 2, false}},
                      PlaceCase{"OverTheRightOnA1600Screen", 1466, 1600, {1136, 330, 1, false}},
                      PlaceCase{"AScreenOfAnySize", 1146, INT_MAX, {1146, 660, 2, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// The offset after the plus sign is no part of a mangled name, yet must come back behind the
// readable one. Plain C names and the empty string pass through unchanged. In the second name S_
// stands for the parameter type already given, so unsigned char* appears twice.
TEST(DemangledFunction, NamesAsTheSourceDoes)
{
    EXPECT_EQ(demangled_function("_ZL9busy_loopj+0x14"), "busy_loop(unsigned int)+0x14");
    EXPECT_EQ(demangled_function("_Z13lcd_bmp2photoPhS_"), "lcd_bmp2photo(unsigned char*, unsigned char*)");
    EXPECT_EQ(demangled_function("lcd_putpixel+0x10"), "lcd_putpixel+0x10");
    EXPECT_EQ(demangled_function(""), "");
}

}  // namespace
}  // namespace ev40
