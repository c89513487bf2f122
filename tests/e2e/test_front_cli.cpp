// The ev40 command line: help texts, and options refused before anything runs.
#include <gtest/gtest.h>

#include "../support/shell_command.h"
#include "../support/test_name.h"


#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kEv40 = std::string(EV40_BINARY_DIR) + "/emulator/ev40";
const std::string kFirmware = std::string(EV40_BINARY_DIR) + "/firmware/varn.elf";

ev40::testing::ShellOutput run(const std::string& args) { return ev40::testing::run_shell(kEv40 + " " + args + " 2>&1"); }

std::string temp_file(const std::string& name, const std::string& content)
{
    const fs::path path = fs::temp_directory_path() / (std::to_string(getpid()) + "_" + name);
    std::ofstream(path) << content;
    return path.string();
}

TEST(Ev40Help, NamesBothCommands)
{
    const ev40::testing::ShellOutput o = run("--help");
    EXPECT_EQ(o.status, 0);
    for (const char* word : {"run", "convert", "S3CEV40"}) EXPECT_NE(o.text.find(word), std::string::npos) << word;
}

TEST(Ev40Help, RunListsEveryOption)
{
    const ev40::testing::ShellOutput o = run("run --help");
    EXPECT_EQ(o.status, 0);
    for (const char* option : {"--headless", "--window", "--speed", "--script", "--tour", "--out", "--serial",
                               "--record", "--snapshot-at", "--photos", "--images", "--scale", "--timeout",
                               "--start-mode", "--bus-errors", "--gdb", "space pause/resume", "Exit status"})
        EXPECT_NE(o.text.find(option), std::string::npos) << option;
}

TEST(Ev40Help, ConvertNamesItsSize)
{
    const ev40::testing::ShellOutput o = run("convert --help");
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.text.find("--size"), std::string::npos);
}

struct Refusal {
    std::string args;
    std::string message;
    std::string env = "";             // variables set or removed for the run, as env(1) takes them
    std::string mode = "--headless";
};
std::ostream& operator<<(std::ostream& out, const Refusal& r) { return out << r.args; }

class RefusedBeforeTheRun : public ::testing::TestWithParam<Refusal> {};

// Status 2 and one line saying what is wrong, and no banner: the firmware never started.
TEST_P(RefusedBeforeTheRun, WithStatusTwoAndTheReason)
{
    const Refusal& r = GetParam();
    const ev40::testing::ShellOutput o =
        ev40::testing::run_shell("env " + r.env + " " + kEv40 + " run " + kFirmware + " " + r.mode + " " + r.args + " 2>&1");
    EXPECT_EQ(o.status, 2) << o.text;
    EXPECT_NE(o.text.find(GetParam().message), std::string::npos) << o.text;
    EXPECT_EQ(o.text.find("Embest"), std::string::npos) << o.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedBeforeTheRun,
    ::testing::Values(
        Refusal{"--script " + temp_file("bad.script", "wait-idle\n\ntap 1 1 x\n"), "bad.script:3:9: HOLD_MS as a whole number"},
        Refusal{"--script /nonexistent.script", "/nonexistent.script:0:0: cannot read the script"},
        Refusal{"--speed fast", "--speed \"fast\": expected realtime, max"},
        Refusal{"--snapshot-at soon:x.png", "--snapshot-at \"soon:x.png\""},
        Refusal{"--record film.mp4", "expected a file name ending in .gif"},
        Refusal{"--photos " + temp_file("text.png", "not a picture") + " " + temp_file("t2.png", ""),
                "text.png: not a PNG or JPEG picture"},
        Refusal{"--photos /nonexistent.jpg /nonexistent.jpg", "/nonexistent.jpg: cannot open the picture"},
        // A window nobody sees would be paced in real time for ever.
        Refusal{"", "--window: no display: DISPLAY and WAYLAND_DISPLAY are not set", "-u DISPLAY -u WAYLAND_DISPLAY",
                "--window"},
        Refusal{"", "--window: the display DISPLAY=:7919 cannot be reached (SDL falls back to its offscreen driver",
                "-u WAYLAND_DISPLAY DISPLAY=:7919", "--window"},
        Refusal{"", "--window: SDL_VIDEODRIVER=dummy selects a video driver that shows nothing",
                "DISPLAY=:7919 SDL_VIDEODRIVER=dummy", "--window"}),
    [](const auto& info) { return ev40::testing::test_name(info.param.message); });

struct ScriptEnd {
    const char* name;
    std::string script;
    int status;
    std::vector<std::string> says;
};

std::ostream& operator<<(std::ostream& out, const ScriptEnd& c) { return out << c.name; }

class ScriptRunsEnd : public ::testing::TestWithParam<ScriptEnd> {};

// A headless run ends with its script: at once when it holds no command, with status 3 and
// the place of the wait when the console or the idle program never comes.
TEST_P(ScriptRunsEnd, WithTheScriptOrWhereAWaitRanOut)
{
    const ScriptEnd& c = GetParam();
    const std::string script = temp_file(std::string(c.name) + ".script", c.script);
    const ev40::testing::ShellOutput o = run("run " + kFirmware + " --headless --serial none --script " + script);
    EXPECT_EQ(o.status, c.status) << o.text;
    for (const std::string& s : c.says) EXPECT_NE(o.text.find(s), std::string::npos) << s << " in: " << o.text;
    fs::remove(script);
}

const std::string kStars = "\"*******************************************\"";

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptRunsEnd,
    ::testing::Values(
        ScriptEnd{"Empty", "", 0, {"script finished; main still running", "(virtual 0.0 s"}},
        ScriptEnd{"OnlyComments", "# nothing\n\n   # to do\n", 0, {"script finished", "(virtual 0.0 s"}},
        ScriptEnd{"ConsoleTextThatNeverComes", "wait-console \"Embest S3CEV40\"\nwait-console \"nev\\ter\" within 300\n", 3,
                  {"ConsoleTextThatNeverComes.script:2: waited 300 ms for \"nev\\x09er\"; the console's last line was " +
                       kStars,
                   "(at pc 0x0c1"}},
        ScriptEnd{"ConsoleTextWithinTheDefaultMinute", "wait-console \"never\"\n", 3,
                  {".script:1: waited 60000 ms for \"never\"; the console's last line was " + kStars,
                   "virtual 60.0 s"}},
        ScriptEnd{"IdleThatNeverComes", "wait-idle within 10\n", 3,
                  {".script:1: waited 10 ms for the program to wait for a touch; the console's last line was \"Marco",
                   "(uart0_"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ev40Run, AStaleDisplayRunsHeadless)
{
    const std::string script = temp_file("stale_display.script", "wait-console \"Embest S3CEV40\"\n");
    const ev40::testing::ShellOutput o = ev40::testing::run_shell(
        "env -u WAYLAND_DISPLAY DISPLAY=:7919 " + kEv40 + " run " + kFirmware + " --serial none --script " + script + " 2>&1");
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("script finished; main still running"), std::string::npos) << o.text;
    fs::remove(script);
}

TEST(Ev40Run, ScriptRunEndsWithTheScriptAndWritesItsSnapshot)
{
    const std::string shot = (fs::temp_directory_path() / (std::to_string(getpid()) + "_calibration.png")).string();
    const std::string script = temp_file("shot.script", "wait-console \"Embest S3CEV40\"\nwait-idle\nsnapshot " + shot + "\n");
    const ev40::testing::ShellOutput o = run("run " + kFirmware + " --headless --serial none --script " + script);
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("script finished; main still running"), std::string::npos) << o.text;
    EXPECT_TRUE(fs::is_regular_file(shot));
    fs::remove(shot);
}

}  // namespace
