// The expectations of stylus scripts through ev40 run: each holding and each failing with
// `FILE:LINE: expected ..., found ...` and status 1, and the pictures of a screen that differs.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "../support/scratch_dir.h"
#include "../support/shell_command.h"
#include "front/media/panel_picture.h"
#include "front/media/png_file.h"

namespace ev40 {
namespace {

namespace fs = std::filesystem;

using ev40::testing::kEv40;
using ev40::testing::kFirmware;
// Table rows hold the address of this string or of the two other image paths, so these must stay
// objects that live as long as the program, not temporaries built inside a row.
const std::string kEcho = std::string(EV40_TEST_IMAGES_DIR) + "/console_echo.elf";
const std::string kUndefined = std::string(EV40_TEST_IMAGES_DIR) + "/undefined_instruction.elf";

// ev40 run headless with a script, in a directory of the test's own.
class ScriptDir : public testing::ScratchDir {
protected:
    // Inside namespace ev40 a plain `testing::` finds ev40::testing, so the helpers are written
    // that way and GoogleTest's own names need the leading `::`.
    testing::ShellOutput run(const std::string& image, const std::string& script) const
    {
        // The pictures of a failed expect-screen land under `out`, where the screen tests look for
        // them. `2>&1` folds standard error into the returned text, so one search covers messages
        // from either stream.
        return testing::run_shell(kEv40 + " run " + image + " --headless --serial none --out " + path("out") +
                                  " --script " + script + " 2>&1");
    }
};

// One row of the table: a script, the image it drives, and how ev40 has to end.
struct Expectation {
    // Serves both as the test's name and as the script's file name, so it has to be unique in the
    // table and hold only letters, digits and underscores.
    const char* name;
    const std::string* image;
    std::string script;
    // The status of ev40 itself, which follows the script's verdict rather than the program's
    // fate: a program ending with status 5 still gives 0 here when the script says `expect-exit
    // 5`.
    int status;
    // Starts with the number of the failing script line. It is matched as a substring, so a row
    // may stop before details that vary, as the one ending in `pc 0x0c1` does.
    std::string says;  // for a failure: after "NAME.script:"
};
// GoogleTest prints a parameter through this operator when it lists or reports a test; without it
// the struct would be dumped as raw bytes.
std::ostream& operator<<(std::ostream& out, const Expectation& e) { return out << e.name; }

class ScriptExpectation : public ScriptDir, public ::testing::WithParamInterface<Expectation> {};

TEST_P(ScriptExpectation, HoldsOrStopsTheScriptWithWhereAndWhat)
{
    const Expectation& e = GetParam();
    // The returned path goes to `--script` and comes back in the failure message, so the same
    // string serves for both.
    const std::string script = write(std::string(e.name) + ".script", e.script);
    const testing::ShellOutput o = run(*e.image, script);
    EXPECT_EQ(o.status, e.status) << o.text;
    // Rows that hold leave `says` empty, and for them the status is the whole check.
    if (e.status == 1) {
        // For LedFails this looks for `ev40: `, the script's path, then `:2: expected the LED on
        // PB10 on, found off`.
        EXPECT_NE(o.text.find("ev40: " + script + ":" + e.says), std::string::npos) << o.text;
    }
}

// After the calibration's first mark is drawn: white, but for the black corner at (0, 0).
const std::string kCalibrating = "wait-console \"Embest S3CEV40\"\nwait-idle\n";
// The echo program has printed "ready", lit PB9 and shows 4.
const std::string kReady = "expect-console \"ready\\n\"\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptExpectation,
    ::testing::Values(
        Expectation{"ConsoleHolds", &kEcho, kReady + "send \"hi\"\nexpect-console \"hi\" within 100\n", 0, ""},
        Expectation{"ConsoleFails", &kEcho, kReady + "send \"hi\"\nexpect-console \"ho\" within 100\n", 1,
                    "3: expected \"ho\" on the console within 100 ms, found the last lines \"ready\" / \"hi\""},
        Expectation{"ConsoleCountsFromThePreviousExpectation", &kEcho, kReady + "expect-console \"ready\" within 50\n", 1,
                    "2: expected \"ready\" on the console within 50 ms"},
        Expectation{"ConsoleFailsWhenTheProgramEnds", &kEcho, kReady + "send \"\\r\"\nexpect-console \"more\"\n", 1,
                    "3: expected \"more\" on the console within 5000 ms, found the last lines \"ready\" / \"bye\""},
        Expectation{"NoConsoleHolds", &kEcho, kReady + "send \"a\"\nexpect-no-console \"b\" for 50\n", 0, ""},
        Expectation{"NoConsoleFails", &kEcho, kReady + "send \"ab\"\nexpect-no-console \"ab\" for 50\n", 1,
                    "3: expected no \"ab\" on the console for 50 ms, found it, the last lines \"ready\" / \"ab\""},
        Expectation{"NoConsoleKeepsWhatCameBeforeForTheNextExpectation", &kEcho,
                    kReady + "send \"ab\"\nwait 20\nexpect-no-console \"zz\" for 10\nexpect-console \"ab\" within 10\n", 0, ""},
        Expectation{"SegsHolds", &kEcho, kReady + "expect-segs 4\n", 0, ""},
        Expectation{"SegsFails", &kEcho, kReady + "expect-segs blank\n", 1,
                    "2: expected the 7-segment digit blank, found 4 (latch 0x9c)"},
        Expectation{"LedsHold", &kEcho, kReady + "expect-led PB9 on\nexpect-led PB10 off\n", 0, ""},
        Expectation{"LedFails", &kEcho, kReady + "expect-led PB10 on\n", 1, "2: expected the LED on PB10 on, found off"},
        Expectation{"ExitHolds", &kEcho, kReady + "send \"\\r\"\nexpect-exit 0 within 100\n", 0, ""},
        Expectation{"ExitWhileStillRunning", &kEcho, kReady + "expect-exit 0 within 20\n", 1,
                    "2: expected exit status 0 within 20 ms, found the program still running at pc 0x0c1"},
        Expectation{"ExitOfAFaultHolds", &kUndefined, "expect-exit 5\n", 0, ""},
        Expectation{"ExitWithAnotherStatus", &kUndefined, "expect-exit 0\n", 1,
                    "1: expected exit status 0 within 5000 ms, found status 5: "},
        Expectation{"PixelOfADarkPanel", &kEcho, kReady + "expect-pixel 0 0 15\n", 1,
                    "2: expected level 15 at (0, 0), found the display off"},
        Expectation{"PixelsHold", &kFirmware, kCalibrating + "expect-pixel 0 0 0\nexpect-pixel 160 120 15\n", 0, ""},
        Expectation{"PixelFails", &kFirmware, kCalibrating + "expect-pixel 160 120 0\n", 1,
                    "3: expected level 0 at (160, 120), found level 15"},
        Expectation{"RegionHolds", &kFirmware, kCalibrating + "expect-region 100 100 20 20 15\n", 0, ""},
        Expectation{"RegionFails", &kFirmware, kCalibrating + "expect-region 0 0 10 10 15\n", 1,
                    "3: expected level 15 at the region 10 x 10 at (0, 0), found level 0 at (0, 0)"},
        Expectation{"VariableHolds", &kFirmware, kCalibrating + "expect-var mclk 64000000\nexpect-var mclk 0x03d09000\n", 0, ""},
        Expectation{"VariableFails", &kFirmware, kCalibrating + "expect-var mclk 8000000\n", 1,
                    "3: expected mclk = 8000000, found 64000000 (0x03d09000)"},
        Expectation{"NegativeVariableOfTwoBytes", &kFirmware, kCalibrating + "expect-var _ZL5Vxmin -5\n", 1,
                    "3: expected _ZL5Vxmin = -5, found 0 (0x0000)"},
        Expectation{"MemoryHolds", &kFirmware, kCalibrating + "expect-mem 0x0c100000 0xe92d4ff0\n", 0, ""},
        Expectation{"MemoryUnderAMaskHolds", &kFirmware, kCalibrating + "expect-mem 0x0c100000 0xe9000000 0xff000000\n", 0, ""},
        Expectation{"MemoryFails", &kFirmware, kCalibrating + "expect-mem 0x0c100000 0xe8000000 0xff000000\n", 1,
                    "3: expected 0xe8000000 under the mask 0xff000000 at 0x0c100000, found 0xe9000000 (the word 0xe92d4ff0)"},
        Expectation{"ExitCodeOfMainHolds", &kEcho, kReady + "send \"\\r\"\nexpect-exit code 0\n", 0, ""},
        Expectation{"ExitCodeOfMainFails", &kEcho, kReady + "send \"\\r\"\nexpect-exit code 7\n", 1,
                    "3: expected the program's exit code 7 within 5000 ms, found code 0: main returned 0"},
        Expectation{"ExitCodeOfAFault", &kUndefined, "expect-exit code 0\n", 1,
                    "1: expected the program's exit code 0 within 5000 ms, found no code, status 5: "}),
    [](const auto& info) { return std::string(info.param.name); });

// The calibration's first screen as its golden picture, then that picture with one pixel changed.
class ScreenExpectation : public ScriptDir {
protected:
    // Returns void because ASSERT_EQ can only be used in a function that returns nothing.
    void make_golden()
    {
        // Uses the same kCalibrating prefix as screen_script, so the snapshot is taken at the same
        // point of the run as the later comparison.
        const testing::ShellOutput o = run(kFirmware, write("shot.script", kCalibrating + "snapshot " + path("golden.png") + "\n"));
        ASSERT_EQ(o.status, 0) << o.text;
    }
    // The script names golden.png without a directory, and it is found beside the script in the
    // scratch directory. `tail` is glued straight onto the file name, so it has to begin with a
    // space, as in " tolerance 2".
    std::string screen_script(const std::string& tail = "")
    {
        return write("screen.script", kCalibrating + "expect-screen golden.png" + tail + "\n");
    }
};

TEST_F(ScreenExpectation, HoldsAgainstThePictureOfTheSameScreen)
{
    make_golden();
    const testing::ShellOutput o = run(kFirmware, screen_script());
    EXPECT_EQ(o.status, 0) << o.text;
    // A screen that matches leaves no diff picture behind.
    EXPECT_FALSE(fs::exists(path("out/golden.diff.png")));
}

TEST_F(ScreenExpectation, OnePixelChangedFailsWithADiffOfOneRedPixel)
{
    make_golden();
    RgbPicture golden = read_png(path("golden.png"));
    // Pixels are stored row by row, so this is x = 40, y = 200: 200 * 320 + 40 = 64040.
    const size_t changed = 200 * size_t(kPanelWidth) + 40;
    // level_colour runs opposite to the levels in scripts: the white that `expect-pixel 160 120
    // 15` accepts is level_colour(0) here.
    golden.pixels[changed] = level_colour(15);  // black where the panel is white
    write_png(path("golden.png"), golden.width, golden.height, golden.pixels);

    const testing::ShellOutput o = run(kFirmware, screen_script());
    EXPECT_EQ(o.status, 1) << o.text;
    const std::string diff = path("out/golden.diff.png");
    const std::string actual = path("out/golden.actual.png");
    // With no tolerance given, the limit reported is 0, so a single pixel is enough to fail.
    EXPECT_NE(o.text.find("screen.script:3: expected the screen of " + path("golden.png") +
                          " (at most 0 pixels differing), found 1 pixels differing, see " + diff + " and " + actual),
              std::string::npos)
        << o.text;

    const RgbPicture shown = read_png(actual);
    const RgbPicture marked = read_png(diff);
    // Has to stop the test on a mismatch, because the loop below indexes both pictures with the
    // same `i`.
    ASSERT_EQ(marked.pixels.size(), shown.pixels.size());
    EXPECT_EQ(shown.pixels[changed], level_colour(0)) << "the panel, not the golden picture";
    for (size_t i = 0; i < marked.pixels.size(); ++i) {
        const Rgb s = shown.pixels[i];
        // The diff shows the panel at half brightness, with differing pixels in pure red. Halving
        // is integer division, so 255 becomes 127; the casts are needed because the quotient is an
        // int and braces refuse to narrow it.
        const Rgb expected = i == changed ? Rgb{255, 0, 0} : Rgb{uint8_t(s.r / 2), uint8_t(s.g / 2), uint8_t(s.b / 2)};
        // ASSERT rather than EXPECT, so a wrong diff reports its first bad pixel and not up to 320
        // * 240 = 76800 of them.
        ASSERT_EQ(marked.pixels[i], expected) << "pixel " << i % kPanelWidth << ", " << i / kPanelWidth;
    }
}

TEST_F(ScreenExpectation, ToleranceAllowsThatManyPixels)
{
    make_golden();
    RgbPicture golden = read_png(path("golden.png"));
    // Indices 1000 and 2000 are the pixels (40, 3) and (80, 6), which gives exactly two
    // differences.
    golden.pixels[1000] = level_colour(3);
    golden.pixels[2000] = level_colour(3);
    write_png(path("golden.png"), golden.width, golden.height, golden.pixels);
    // The tolerance is inclusive: two differing pixels pass with 2 and fail with 1. Both calls
    // write the same screen.script, so the first run has to finish before the second script is
    // made.
    EXPECT_EQ(run(kFirmware, screen_script(" tolerance 2")).status, 0);
    const testing::ShellOutput o = run(kFirmware, screen_script(" tolerance 1"));
    EXPECT_EQ(o.status, 1) << o.text;
    EXPECT_NE(o.text.find("(at most 1 pixels differing), found 2 pixels differing"), std::string::npos) << o.text;
}

// Before the run too: a picture that can never match is a mistake of the script's files.
TEST_F(ScreenExpectation, AGoldenPictureOfAnotherSizeIsRefusedBeforeTheRun)
{
    // Written directly instead of through make_golden, since only the size matters: four pixels
    // for 2 x 2.
    write_png(path("golden.png"), 2, 2, std::vector<Rgb>(4, level_colour(0)));
    const testing::ShellOutput o = run(kFirmware, screen_script());
    // Status 2 marks a refused script, as distinct from the 1 of an expectation that failed during
    // the run.
    EXPECT_EQ(o.status, 2) << o.text;
    // The message gives the name as the script wrote it, then the full path it was resolved to.
    EXPECT_NE(o.text.find("screen.script:3: expect-screen \"golden.png\": " + path("golden.png") +
                          ": 2 x 2 pixels; a golden picture has the panel's 320 x 240"),
              std::string::npos)
        << o.text;
    EXPECT_EQ(o.text.find("Embest"), std::string::npos) << o.text;
}

// Before the run, like every other file a run reads.
TEST_F(ScreenExpectation, AMissingGoldenPictureIsRefusedBeforeTheRun)
{
    // make_golden is left out on purpose, so the scratch directory holds the script but no
    // golden.png.
    const testing::ShellOutput o = run(kFirmware, screen_script());
    EXPECT_EQ(o.status, 2) << o.text;
    EXPECT_NE(o.text.find("screen.script:3: expect-screen \"golden.png\": " + path("golden.png") +
                          ": cannot open the golden picture"),
              std::string::npos)
        << o.text;
    EXPECT_EQ(o.text.find("Embest"), std::string::npos) << o.text;
}

}  // namespace
}  // namespace ev40
