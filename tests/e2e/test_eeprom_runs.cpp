// The serial EEPROM through `ev40 run --eeprom`, as a program on the board uses it: what one run
// writes the next one reads, a missing file is made erased, a state loaded brings its own
// contents, a run killed while it writes leaves a whole file, and bad values are refused before
// the run with the file untouched.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/scratch_dir.h"
#include "../support/shell_command.h"

namespace ev40 {
namespace {

namespace fs = std::filesystem;
using ev40::testing::kEv40;
using ev40::testing::run_shell;

const std::string kImages = EV40_TEST_IMAGES_DIR;
constexpr size_t kSize = 1024, kPage = 16;

std::vector<uint8_t> contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class EepromRuns : public ev40::testing::ScratchDir {
protected:
    ev40::testing::ShellOutput run(const std::string& image, const std::string& args)
    {
        return run_shell(kEv40 + " run " + kImages + "/" + image + ".elf --headless " + args + " 2>&1");
    }
};

TEST_F(EepromRuns, WhatOneRunWritesTheNextReads)
{
    const std::string file = path("eeprom.bin");
    ev40::testing::ShellOutput o = run("eeprom_counter", "--eeprom " + file);
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("eeprom: run 00\neeprom: stored 01\n"), std::string::npos) << o.text;
    std::vector<uint8_t> expected(kSize, 0xff);
    expected[0] = 0x01;
    EXPECT_EQ(contents(file), expected) << "made erased, then written";

    o = run("eeprom_counter", "--eeprom " + file);
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("eeprom: run 01\neeprom: stored 02\n"), std::string::npos) << o.text;
    expected[0] = 0x02;
    EXPECT_EQ(contents(file), expected);

    o = run("eeprom_counter", "");
    EXPECT_NE(o.text.find("eeprom: run 00\n"), std::string::npos) << "without the file, a part never written: " << o.text;
}

TEST_F(EepromRuns, AStateLoadedBringsItsOwnContentsAndSaysSo)
{
    const std::string first = path("first.bin"), state = path("written.state"), second = path("second.bin");
    // The state is taken after the write cycle, before the read-back.
    ev40::testing::ShellOutput o = run("eeprom_counter", "--eeprom " + first + " --save-state-at 9ms:" + state);
    ASSERT_EQ(o.status, 0) << o.text;
    std::vector<uint8_t> other(kSize, 0x55);
    put(second, other);
    o = run("eeprom_counter", "--eeprom " + second + " --load-state " + state);
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("the EEPROM's contents come from the state loaded, and replace the file's"), std::string::npos)
        << o.text;
    EXPECT_NE(o.text.find("eeprom: stored 01\n"), std::string::npos) << o.text;
    EXPECT_EQ(contents(second), contents(first));
}

// A file that cannot be replaced when the program writes (in a directory the run may read but
// not write): said at once, the run goes on to its end, which is then status 2, and the file
// keeps what it held. Root writes anywhere, so as root the run is made nobody's.
TEST_F(EepromRuns, AFileThatCannotBeWrittenInTheRunEndsItWithStatusTwo)
{
    const std::string locked = path("locked");
    fs::create_directory(locked);
    const std::string file = locked + "/eeprom.bin";
    put(file, std::vector<uint8_t>(kSize, 0xff));
    fs::permissions(dir_, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The image and the pictures beside the file, where nobody can read them even when the
    // checkout lies in a directory only its owner may enter.
    const std::string image = path("eeprom_counter.elf"), pictures = path("pictures");
    fs::copy_file(kImages + "/eeprom_counter.elf", image);
    fs::copy(std::string(EV40_SOURCE_DIR) + "/assets", pictures);
    const std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const ev40::testing::ShellOutput o = run_shell(as + kEv40 + " run " + image + " --images " + pictures +
                                                   " --headless --eeprom " + file + " 2>&1");
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(o.status, 2) << o.text;
    EXPECT_NE(o.text.find("eeprom: stored 01"), std::string::npos) << "the run went on: " << o.text;
    EXPECT_NE(o.text.find("the last contents could not be written"), std::string::npos) << o.text;
    EXPECT_EQ(contents(file), std::vector<uint8_t>(kSize, 0xff));
}

// Pages 0 to k of one generation, the rest of the one before: every page whole.
::testing::AssertionResult generations_in_order(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() != kSize) return ::testing::AssertionFailure() << bytes.size() << " bytes";
    for (size_t page = 0; page < kSize; page += kPage)
        for (size_t i = 1; i < kPage; ++i)
            if (bytes[page + i] != bytes[page])
                return ::testing::AssertionFailure() << "page " << page << " torn at byte " << i;
    const uint8_t newest = bytes[0];
    bool older = false;
    for (size_t page = kPage; page < kSize; page += kPage) {
        const uint8_t g = bytes[page];
        if (g != newest && g != uint8_t(newest - 1)) return ::testing::AssertionFailure() << "page " << page << " holds " << int(g);
        if (g != newest) older = true;
        else if (older) return ::testing::AssertionFailure() << "page " << page << " newer than the one before";
    }
    return ::testing::AssertionSuccess() << "generation " << int(newest);
}

// SIGKILL while the program writes page after page: the file stays whole, every page as one
// write cycle or the one before left it, whichever moment the kill comes.
TEST_F(EepromRuns, ARunKilledWhileItWritesLeavesAWholeFile)
{
    const std::string file = path("eeprom.bin");
    for (int delay_us : {0, 1700, 4300, 9100}) {
        put(file, std::vector<uint8_t>(kSize, 0x00));
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t child = fork();
        if (child == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(kEv40.c_str(), "ev40", "run", (kImages + "/eeprom_writer.elf").c_str(), "--headless", "--eeprom",
                  file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string console;
        char buf[256];
        for (ssize_t n; console.find("generation 02") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0;)
            console.append(buf, size_t(n));
        ASSERT_NE(console.find("generation 02"), std::string::npos) << console;
        usleep(useconds_t(delay_us));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(out[0]);
        EXPECT_TRUE(WIFSIGNALED(status));
        const std::vector<uint8_t> left = contents(file);
        EXPECT_TRUE(generations_in_order(left)) << "killed " << delay_us << " us after generation 2";
        EXPECT_GE(left[0], 2) << "generation 2 was written in full";
    }
}

struct Refusal {
    const char* name;
    // Makes the file or directory the option names; returns it.
    std::string (*make)(const fs::path& dir);
    const char* says;
};

class EepromRefusals : public EepromRuns, public ::testing::WithParamInterface<Refusal> {};

TEST_P(EepromRefusals, AreStatusTwoBeforeTheRunWithTheFileUntouched)
{
    const std::string target = GetParam().make(dir_);
    const bool was_file = fs::is_regular_file(target);
    const std::vector<uint8_t> before = was_file ? contents(target) : std::vector<uint8_t>{};
    const ev40::testing::ShellOutput o = run("eeprom_counter", "--eeprom " + target);
    EXPECT_EQ(o.status, 2) << o.text;
    EXPECT_NE(o.text.find(GetParam().says), std::string::npos) << o.text;
    EXPECT_EQ(o.text.find("eeprom: run"), std::string::npos) << "nothing ran";
    if (was_file) {
        EXPECT_EQ(contents(target), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, EepromRefusals,
    ::testing::Values(Refusal{"FileOfAnotherSize",
                              [](const fs::path& d) {
                                  put((d / "short.bin").string(), std::vector<uint8_t>(1000, 1));
                                  return (d / "short.bin").string();
                              },
                              "short.bin\": 1000 bytes, but the board's 24C08 holds 1024"},
                      Refusal{"ADirectory",
                              [](const fs::path& d) {
                                  fs::create_directory(d / "dir");
                                  return (d / "dir").string();
                              },
                              "a directory"},
                      Refusal{"InADirectoryThatIsNot",
                              [](const fs::path& d) { return (d / "missing" / "eeprom.bin").string(); },
                              "does not exist"},
                      Refusal{"TheImageItself", [](const fs::path&) { return kImages + "/eeprom_counter.elf"; },
                              "is the input"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ev40
