// Reverse execution from gdb-multiarch against `ev40 run --tour --gdb`: reverse-continue to
// the breakpoint before and to the last write of a watched word of lcd_buffer, the reverse
// steps GDB builds on `bs` and `bc`, and the stop at the start of the recording. Virtual time
// (`monitor time`) goes back with the board.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../support/gdb_child.h"
#include "../support/scratch_dir.h"
#include "../support/shell_command.h"

namespace ev40 {
namespace {

using ev40::testing::Child;
using ev40::testing::kEv40;
using ev40::testing::kFirmware;

// The cycle counts that `monitor time` printed, in order: "virtual time S s (N cycles)".
std::vector<uint64_t> monitor_cycles(const std::string& out)
{
    std::vector<uint64_t> cycles;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find(" s ("), end = line.find(" cycles)");
        if (line.rfind("virtual time ", 0) == 0 && open != std::string::npos && end != std::string::npos)
            cycles.push_back(std::stoull(line.substr(open + 4, end - open - 4)));
    }
    return cycles;
}

// Whether one line of `out` holds both.
bool line_with(const std::string& out, const std::string& a, const std::string& b)
{
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    return false;
}

// What follows the `echo MARK\n` of a command list, up to the next mark.
std::string after_mark(const std::string& out, const std::string& mark)
{
    const size_t at = out.find("@" + mark + "\n");
    if (at == std::string::npos) return "";
    const size_t from = at + mark.size() + 2;
    return out.substr(from, out.find("\n@", from) - from);
}

class GdbReverse : public ev40::testing::ScratchDir {
protected:
    // gdb's output for `commands`, each group after an `echo @MARK` of its own; the tour of the
    // photo frame unless `image` and `args` say otherwise.
    std::string debug(const std::vector<std::pair<std::string, std::vector<std::string>>>& groups,
                      const std::string& image = kFirmware,
                      const std::vector<std::string>& args = {"--tour", "--serial", "none"})
    {
        const uint16_t port = ev40::testing::free_port();
        std::vector<std::string> argv = {kEv40, "run", image, "--gdb", std::to_string(port), "--gdb-wait", "--timeout",
                                         "60"};
        argv.insert(argv.end(), args.begin(), args.end());
        Child ev40(argv, path("ev40.txt"), {}, dir_.string());
        std::vector<std::string> commands;
        for (const auto& [mark, group] : groups) {
            commands.push_back("echo @" + mark + "\\n");
            commands.insert(commands.end(), group.begin(), group.end());
        }
        commands.push_back("echo @end\\n");
        commands.push_back("kill");
        Child gdb(ev40::testing::gdb_batch(port, commands, image), path("gdb.txt"));
        EXPECT_EQ(gdb.wait_at_most(std::chrono::seconds(240)), 0) << gdb.output();
        EXPECT_EQ(ev40.wait_at_most(std::chrono::seconds(30)), 9) << ev40.output();
        return gdb.output();
    }
};

TEST_F(GdbReverse, ReverseContinueReturnsToTheFirstPictureAndTheLastWriteOfAWord)
{
    const std::string out = debug({
        {"first", {"break lcd_bmp2photo", "continue", "monitor time"}},
        {"second", {"continue", "monitor time"}},
        {"back", {"reverse-continue", "monitor time"}},
        {"watch", {"delete", "watch *(unsigned int *)&lcd_buffer[5000]", "reverse-continue", "info symbol $pc",
                   "monitor time"}},
        {"start", {"delete", "reverse-continue", "monitor time", "reverse-stepi", "info symbol $pc"}},
    });
    const std::vector<uint64_t> first = monitor_cycles(after_mark(out, "first"));
    const std::vector<uint64_t> second = monitor_cycles(after_mark(out, "second"));
    const std::vector<uint64_t> back = monitor_cycles(after_mark(out, "back"));
    ASSERT_EQ(first.size(), 1u) << out;
    ASSERT_EQ(second.size(), 1u) << out;
    ASSERT_EQ(back.size(), 1u) << out;
    EXPECT_LT(first[0], second[0]);
    EXPECT_EQ(back[0], first[0]) << "reverse-continue is back at the first call, at its time";
    EXPECT_NE(after_mark(out, "back").find("Breakpoint 1, lcd_bmp2photo"), std::string::npos) << out;

    // The title page's left picture covers that word: lcd_putBmp drew it last.
    const std::string watch = after_mark(out, "watch");
    EXPECT_NE(watch.find("Hardware watchpoint 2: *(unsigned int *)&lcd_buffer[5000]"), std::string::npos) << out;
    EXPECT_NE(watch.find("lcd_putBmp + "), std::string::npos) << out;
    const std::vector<uint64_t> written = monitor_cycles(watch);
    ASSERT_EQ(written.size(), 1u) << out;
    EXPECT_LT(written[0], first[0]);

    // Nothing to stop at: back to the start of the recording, main, where GDB continued from.
    const std::string start = after_mark(out, "start");
    EXPECT_NE(start.find("No more reverse-execution history."), std::string::npos) << out;
    EXPECT_NE(start.find("main () at"), std::string::npos) << out;
    const std::vector<uint64_t> at_start = monitor_cycles(start);
    ASSERT_EQ(at_start.size(), 1u) << out;
    EXPECT_LT(at_start[0], written[0]);
    EXPECT_NE(start.find("main in section .text"), std::string::npos) << "reverse-stepi stays at the start: " << out;
}

TEST_F(GdbReverse, ReverseStepsOfInstructionsLinesAndFunctions)
{
    const std::string out = debug({
        {"stop", {"break lcd_bmp2photo", "continue", "continue", "delete", "stepi", "stepi", "x/i $pc"}},
        {"stepi", {"reverse-stepi", "x/i $pc"}},
        {"finish", {"reverse-finish", "x/i $pc"}},
        {"nexti", {"nexti", "reverse-nexti", "x/i $pc"}},
        {"step", {"next", "reverse-step", "info symbol $pc"}},
        {"next", {"finish", "next", "reverse-next", "info line *$pc"}},
    });
    EXPECT_NE(after_mark(out, "stop").find("+8>:"), std::string::npos) << out;
    EXPECT_NE(after_mark(out, "stepi").find("<lcd_bmp2photo(uint8*, uint8*)+4>:"), std::string::npos)
        << "one instruction back: " << out;
    // reverse-finish stops at the call in main, reverse-nexti steps back over a whole call.
    const std::string finish = after_mark(out, "finish");
    EXPECT_NE(finish.find("<main()+"), std::string::npos) << out;
    EXPECT_TRUE(line_with(finish, "bl\t0x", "<lcd_bmp2photo")) << out;
    EXPECT_TRUE(line_with(after_mark(out, "nexti"), "bl\t0x", "<lcd_bmp2photo")) << out;
    // reverse-step from the line after the call goes back into the call, at its end;
    // reverse-next from the line after that comes back to it, over nothing.
    EXPECT_NE(after_mark(out, "step").find("lcd_bmp2photo + "), std::string::npos) << out;
    EXPECT_NE(after_mark(out, "next").find("Line 83 of"), std::string::npos) << out;
}

// A program's own counter: going back from the write a watchpoint stopped after, the first
// change of the word is that write, undone (2 back to 1), as GDB's reverse watchpoints have it.
TEST_F(GdbReverse, AWatchGoesBackToTheWriteItStoppedAfter)
{
    const std::string out = debug({{"forward", {"watch *(int *)&digit", "continue", "continue"}},
                                   {"back", {"reverse-continue", "print *(int *)&digit"}}},
                                  std::string(EV40_TEST_IMAGES_DIR) + "/seconds_digit.elf", {"--serial", "none"});
    const std::string forward = after_mark(out, "forward"), back = after_mark(out, "back");
    EXPECT_NE(forward.find("Old value = 1\nNew value = 2"), std::string::npos) << out;
    EXPECT_NE(back.find("Old value = 2\nNew value = 1"), std::string::npos) << out;
    EXPECT_NE(back.find("$1 = 1"), std::string::npos) << out;
}

// The banner the console showed before going back comes again as the board runs the same
// stretch again: it is shown once.
TEST_F(GdbReverse, TheConsoleShowsOnceWhatItShowedBeforeGoingBack)
{
    const std::string out = debug({{"there", {"break ts_calibrate", "continue"}},
                                   {"back", {"break uart0_puts", "reverse-continue"}},
                                   {"again", {"delete 2", "continue"}}},
                                  kFirmware, {"--serial", "stdio"});
    EXPECT_NE(after_mark(out, "back").find(", uart0_puts (s="), std::string::npos) << out;
    EXPECT_NE(after_mark(out, "again").find("Breakpoint 1, ts_calibrate"), std::string::npos) << out;
    std::ifstream in(path("ev40.txt"));
    const std::string console{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto count = [&console](const std::string& text) {
        size_t n = 0;
        for (size_t at = console.find(text); at != std::string::npos; at = console.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Varn Firmware 0.01"), 1u) << console;
    EXPECT_EQ(count("*******************************************\n"), 2u) << "the banner's two rules: " << console;
}

}  // namespace
}  // namespace ev40
