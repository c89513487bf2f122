// The ev40 command line: help texts, and options refused before anything runs.
#include <gtest/gtest.h>

#include "../support/shell_command.h"


#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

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
};
std::ostream& operator<<(std::ostream& out, const Refusal& r) { return out << r.args; }

class RefusedBeforeTheRun : public ::testing::TestWithParam<Refusal> {};

// Status 2 and one line saying what is wrong, and no banner: the firmware never started.
TEST_P(RefusedBeforeTheRun, WithStatusTwoAndTheReason)
{
    const ev40::testing::ShellOutput o = run("run " + kFirmware + " --headless " + GetParam().args);
    EXPECT_EQ(o.status, 2) << o.text;
    EXPECT_NE(o.text.find(GetParam().message), std::string::npos) << o.text;
    EXPECT_EQ(o.text.find("Embest"), std::string::npos) << o.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedBeforeTheRun,
    ::testing::Values(
        Refusal{"--script " + temp_file("bad.script", "wait-idle\n\ntap 1 1 x\n"), "bad.script:3:9: HOLD_MS as a whole number"},
        Refusal{"--script /nonexistent.script", "/nonexistent.script:0:0: cannot open the script"},
        Refusal{"--speed fast", "--speed \"fast\": expected realtime, max"},
        Refusal{"--snapshot-at soon:x.png", "--snapshot-at \"soon:x.png\""},
        Refusal{"--record film.mp4", "expected a file name ending in .gif"},
        Refusal{"--photos " + temp_file("text.png", "not a picture") + " " + temp_file("t2.png", ""),
                "text.png: not a PNG or JPEG picture"},
        Refusal{"--photos /nonexistent.jpg /nonexistent.jpg", "/nonexistent.jpg: cannot open the picture"}));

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
