// gdb-multiarch, the debugger a board owner uses, against `ev40 run --gdb PORT --gdb-wait`:
// breakpoints, steps, registers by name, memory, watchpoints, monitor commands and detach.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../support/gdb_child.h"
#include "../support/virtual_display.h"
#include "harness/firmware_test.h"

namespace ev40 {
namespace {

const std::string kEv40 = std::string(EV40_BINARY_DIR) + "/emulator/ev40";

using ev40::testing::Child;
using ev40::testing::free_port;

std::vector<std::string> gdb_batch(uint16_t port, const std::vector<std::string>& commands)
{
    return ev40::testing::gdb_batch(port, commands, firmware_elf_path());
}

// The line that starts with `start`, or "".
std::string line_starting(const std::string& text, const std::string& start)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0) return line;
    return "";
}

// "=> 0x... <FUNCTION+4>" or, demangled with its parameters, "<FUNCTION(...)+4>".
bool stepped_to_second_instruction(const std::string& out, const std::string& function)
{
    const std::string line = line_starting(out, "=> 0x");
    return line.find("<" + function) != std::string::npos && line.find("+4>") != std::string::npos;
}

bool ev40_has_option(const std::string& option)
{
    const std::string out = ::testing::TempDir() + "ev40_run_help.txt";
    Child help({kEv40, "run", "--help"}, out);
    help.wait();
    return help.output().find(option) != std::string::npos;
}

TEST(GdbClient, StartUpUnderTheDebugger)
{
    const uint16_t port = free_port();
    const std::string dir = ::testing::TempDir();
    Child ev40({kEv40, "run", firmware_elf_path(), "--gdb", std::to_string(port), "--gdb-wait", "--serial", "none",
                "--timeout", "1"},
               dir + "gdb_startup_ev40.txt");
    // GDB retries the connection while the emulator starts.
    Child gdb(gdb_batch(port, {"info registers pc", "watch mclk", "continue", "delete", "break lcd_init", "continue",
                               "info registers cpsr", "stepi", "x/i $pc", "print/x lcd_buffer[0]@4",
                               "print $sp", "monitor time", "monitor help", "detach"}),
              dir + "gdb_startup_gdb.txt");
    EXPECT_EQ(gdb.wait(), 0);
    const std::string out = gdb.output();
    EXPECT_NE(out.find("pc             0xc100000"), std::string::npos) << out;
    EXPECT_NE(out.find("Hardware watchpoint 1: mclk"), std::string::npos) << out;
    EXPECT_NE(out.find("Old value = 8000000\nNew value = 64000000"), std::string::npos) << out;
    EXPECT_NE(out.find("Breakpoint 2, lcd_init ()"), std::string::npos) << out;
    EXPECT_NE(out.find("cpsr           0x"), std::string::npos) << out;
    EXPECT_TRUE(stepped_to_second_instruction(out, "lcd_init")) << "stepi moved one instruction: " << out;
    EXPECT_NE(out.find("= {0x0, 0x0, 0x0, 0x0}"), std::string::npos) << "lcd_buffer read: " << out;
    EXPECT_NE(out.find("virtual time"), std::string::npos) << out;
    EXPECT_NE(out.find("ev40 monitor commands"), std::string::npos) << out;
    EXPECT_NE(out.find("detached"), std::string::npos) << out;

    // The firmware runs on after the detach, to the time limit (it waits for a touch).
    EXPECT_EQ(ev40.wait(), 3);
    const std::string log = ev40.output();
    EXPECT_NE(log.find("debugger detached; the program runs on"), std::string::npos) << log;
    EXPECT_NE(log.find("time-out after"), std::string::npos) << log;
}

// The stylus that passes the calibration marks and the title page, then, once the show has
// begun, opens the menu and chooses "SALIR" so that main returns.
const char kSlideshowScript[] =
    "wait-idle\n"
    "tap 1 1\n"
    "wait-idle\n"
    "tap 318 238\n"
    "wait-idle\n"
    "tap 160 120\n"
    "wait-idle\n"
    "tap 160 120\n"
    "wait 8000\n"
    "tap 160 120\n"
    "wait-idle\n"
    "tap 50 200\n";

TEST(GdbClient, PhotoBlitInTheSlideshow)
{
    // The debugged run has to play a stylus script, or the firmware never leaves the
    // calibration dialogue.
    if (!ev40_has_option("--script"))
        GTEST_SKIP() << "ev40 run has no --script option: no stylus to pass the calibration and title page";
    const std::string dir = ::testing::TempDir();
    const std::string script = dir + "gdb_slideshow.script";
    std::ofstream(script) << kSlideshowScript;
    const uint16_t port = free_port();
    Child ev40({kEv40, "run", firmware_elf_path(), "--gdb", std::to_string(port), "--gdb-wait", "--headless",
                "--script", script, "--serial", "none", "--timeout", "120"},
               dir + "gdb_slideshow_ev40.txt");
    Child gdb(gdb_batch(port, {"break lcd_putPhoto", "continue", "print/x $r0", "stepi", "x/i $pc",
                               "print/x lcd_buffer[0]@8", "delete", "watch lcd_buffer[100]", "continue", "delete",
                               "detach"}),
              dir + "gdb_slideshow_gdb.txt");
    EXPECT_EQ(gdb.wait(), 0);
    const std::string out = gdb.output();
    EXPECT_NE(out.find("Breakpoint 1, lcd_putPhoto"), std::string::npos) << out;
    const std::string r0 = line_starting(out, "$1 = 0x");
    ASSERT_FALSE(r0.empty()) << out;
    const uint32_t photo = uint32_t(std::stoul(r0.substr(5), nullptr, 16));
    EXPECT_GE(photo, 0x0c000000u) << "the photo lies in SDRAM";
    EXPECT_LE(photo + 38400u, 0x0c800000u);
    EXPECT_TRUE(stepped_to_second_instruction(out, "lcd_putPhoto")) << out;
    // The photo reaches the frame buffer by ZDMA0: its write of the watched byte stops the
    // board in the copy's polling loop.
    EXPECT_NE(out.find("Hardware watchpoint 2: lcd_buffer[100]\n\nOld value = "), std::string::npos) << out;
    EXPECT_NE(out.find("New value = "), std::string::npos) << out;
    EXPECT_NE(out.find("detached"), std::string::npos) << out;
    // The script goes on to "SALIR": main returns and the run ends normally.
    EXPECT_EQ(ev40.wait(), 0) << ev40.output();
    EXPECT_NE(ev40.output().find("ZDMA0 wrote to the watched address 0x"), std::string::npos) << ev40.output();
    EXPECT_NE(ev40.output().find("; the core was at pc 0x"), std::string::npos) << ev40.output();
    EXPECT_NE(ev40.output().find("(zdma_copy+"), std::string::npos) << ev40.output();
}

// The first breakpoint used to have Unicorn flush its whole translation cache, which touched a
// gigabyte of memory and stalled the server long enough for an eager GDB to give up.
TEST(GdbClient, ABreakpointTakesNoMoreMemoryThanARunWithoutTheDebugger)
{
    const std::string dir = ::testing::TempDir();
    const std::string script = dir + "gdb_memory_wait.script";
    std::ofstream(script) << "wait 100000\n";
    // Under AddressSanitizer freed memory waits in a quarantine that counts as resident: the
    // peak would tell how much each run allocates over time, not what it holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> environment = {std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                                  ":quarantine_size_mb=0"};
    Child plain({kEv40, "run", firmware_elf_path(), "--headless", "--script", script, "--serial", "none", "--timeout",
                 "2"},
                dir + "gdb_memory_plain.txt", environment);
    ASSERT_EQ(plain.wait(), 3) << plain.output();

    const uint16_t port = free_port();
    Child debugged({kEv40, "run", firmware_elf_path(), "--gdb", std::to_string(port), "--gdb-wait", "--serial", "none",
                    "--timeout", "2"},
                   dir + "gdb_memory_ev40.txt", environment);
    Child gdb(gdb_batch(port, {"break lcd_init", "continue", "detach"}), dir + "gdb_memory_gdb.txt");
    EXPECT_EQ(gdb.wait(), 0);
    EXPECT_NE(gdb.output().find("Breakpoint 1, lcd_init ()"), std::string::npos) << gdb.output();
    EXPECT_EQ(debugged.wait(), 3) << debugged.output();
    EXPECT_LT(debugged.peak_kib(), 2 * plain.peak_kib())
        << "peak RSS " << debugged.peak_kib() << " KiB debugged, " << plain.peak_kib() << " KiB without";
}

// The example of the README's "Debugging with GDB", taken from the README itself: the ev40
// command, the gdb-multiarch command and what is typed at "(gdb) ".
struct ReadmeExample {
    std::vector<std::string> ev40, gdb, typed;
};

// A command line's words, with '...' quoting as the shell does.
std::vector<std::string> shell_words(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, in_word = false;
    for (const char c : line) {
        if (c == '\'') {
            quoted = !quoted;
            in_word = true;
        } else if (c == ' ' && !quoted) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

ReadmeExample readme_example()
{
    std::ifstream readme(std::string(EV40_SOURCE_DIR) + "/README.md");
    ReadmeExample example;
    bool in_section = false, in_block = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("## ", 0) == 0) in_section = line == "## Debugging with GDB";
        if (!in_section) continue;
        if (line.rfind("```", 0) == 0) {
            if (in_block) break;
            in_block = true;
        } else if (in_block && line.rfind("ev40 ", 0) == 0) {
            example.ev40 = shell_words(line);
        } else if (in_block && line.rfind("gdb-multiarch ", 0) == 0) {
            example.gdb = shell_words(line);
        } else if (in_block && line.rfind("(gdb) ", 0) == 0) {
            example.typed.push_back(line.substr(6));
        }
    }
    return example;
}

// The README's port and image path, as this build has them.
std::string localised(std::string word, uint16_t port)
{
    const std::string kPort = "3333", kImage = "build/firmware/varn.elf";
    if (word == kImage) return firmware_elf_path();
    if (const size_t at = word.find(kPort); at != std::string::npos && word.size() - at == kPort.size())
        word.replace(at, kPort.size(), std::to_string(port));
    return word;
}

struct ExampleMode {
    const char* name;
    bool window;
};

class ReadmeGdbExample : public ::testing::TestWithParam<ExampleMode> {};

// Exactly as written, headless and with --window: the breakpoint is reached, the watchpoint set.
TEST_P(ReadmeGdbExample, StopsInThePhotoBlit)
{
    const ReadmeExample example = readme_example();
    ASSERT_GE(example.ev40.size(), 2u) << "no ev40 command in the README's GDB section";
    ASSERT_GE(example.gdb.size(), 2u) << "no gdb-multiarch command in the README's GDB section";
    ASSERT_FALSE(example.typed.empty());

    const uint16_t port = free_port();
    std::vector<std::string> ev40_argv = {kEv40};
    for (size_t i = 1; i < example.ev40.size(); ++i) ev40_argv.push_back(localised(example.ev40[i], port));
    std::vector<std::string> environment;
    std::unique_ptr<ev40::testing::VirtualDisplay> display;
    if (GetParam().window) {
        display = std::make_unique<ev40::testing::VirtualDisplay>();
        ASSERT_FALSE(display->display().empty()) << "Xvfb did not start";
        environment.push_back("DISPLAY=" + display->display());
        ev40_argv.push_back("--window");
    }
    // GDB in batch mode, typing what the README types; at its end it detaches.
    std::vector<std::string> gdb_argv = {"gdb-multiarch", "-batch", "-nx"};
    for (size_t i = 1; i < example.gdb.size(); ++i) gdb_argv.push_back(localised(example.gdb[i], port));
    for (const std::string& typed : example.typed) {
        gdb_argv.push_back("-ex");
        gdb_argv.push_back(typed);
    }

    const std::string dir = ::testing::TempDir() + "readme_gdb_" + std::to_string(getpid()) + "_" + GetParam().name;
    std::filesystem::create_directories(dir);  // the tour's pictures go to out/ in here
    Child ev40(ev40_argv, dir + "/ev40.txt", environment, dir);
    Child gdb(gdb_argv, dir + "/gdb.txt");
    EXPECT_EQ(gdb.wait(), 0) << gdb.output() << "\nev40 said: " << ev40.output();
    const std::string out = gdb.output();
    EXPECT_NE(out.find("Breakpoint 1, lcd_putPhoto"), std::string::npos) << out;
    EXPECT_NE(out.find("Hardware watchpoint 2: lcd_buffer"), std::string::npos) << out;
    EXPECT_NE(out.find("ev40 monitor commands"), std::string::npos) << out;
    EXPECT_NE(out.find("detached"), std::string::npos) << out;
    // Detached, the tour would play the whole album.
    ev40.terminate();
    ev40.wait();
    EXPECT_NE(ev40.output().find("calibrated, title page touched"), std::string::npos) << ev40.output();
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadmeGdbExample, ::testing::Values(ExampleMode{"Headless", false},
                                                                    ExampleMode{"Window", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ev40
