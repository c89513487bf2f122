// Small programs of the rest of the chip through `ev40 run`, as their users run them: a button
// counter on the 7-segment digit, a clock on the console, an echo by interrupt with the receive
// time-out, UART1 on a file or the terminal, an I/O address no register answers; and the new
// options' bad values, refused with status 2.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../support/scratch_dir.h"
#include "../support/shell_command.h"

namespace {

using ev40::testing::kEv40;
using ev40::testing::run_shell;
using ev40::testing::ShellOutput;

// Each test composes an argument string around a prebuilt ELF image, has the shell run the
// emulator on it, and checks the exit status and the captured text. Where input is needed, the
// test first writes a script into its scratch directory and passes the path with --script, so
// pushes, waits and expectations are carried out inside the emulator run. Files the run leaves
// behind, such as traces or UART output, are read back afterwards. The two parametrised suites
// reuse the same fixture and take their variations from small case structs.
std::string image(const char* name) { return std::string(EV40_TEST_IMAGES_DIR) + "/" + name + ".elf"; }

// Binary mode keeps line endings exactly as the emulator wrote them. A file that can't be opened
// gives an empty string, not an error, so callers must also check for expected text.
std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Both helpers append --headless after the test's arguments, so those may end with an option's
// value. Use the merged form to search for messages, and the other when the whole text is
// compared, since diagnostics on standard error would break equality.
class ChipPrograms : public ev40::testing::ScratchDir {
protected:
    // Standard output and error together.
    ShellOutput run(const std::string& args) { return run_shell(kEv40 + " run " + args + " --headless 2>&1"); }
    // Standard output alone.
    ShellOutput out(const std::string& args) { return run_shell(kEv40 + " run " + args + " --headless 2>/dev/null"); }
};

TEST_F(ChipPrograms, TheButtonCounterCountsPushesOnTheDigitAndButtonFourEndsIt)
{
    // The digit is checked again while button 4 is held, so the ending press must not count as a
    // fourth. The program's own result, 3, is checked by expect-exit; the emulator's status is
    // still 0.
    const std::string script = write("count.script",
                                     "expect-segs 0\npush 1\nwait 20\npush 1\nwait 20\npush 1\nwait 20\nexpect-segs 3\n"
                                     "button 4 press\nwait 20\nexpect-segs 3\nbutton 4 release\nexpect-exit code 3\n");
    const ShellOutput o = run(image("button_counter") + " --script " + script);
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("3 presses\n"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("main returned 3"), std::string::npos) << o.text;
}

// Bouncing contacts give a counter without debouncing more edges than pushes, the same in
// every run, and the trace shows each change of the contact.
TEST_F(ChipPrograms, BouncingButtonsCountMoreThanThePushesTheSameEveryRun)
{
    const std::string script = write("bounce.script", "push 1\nwait 20\npush 1\nwait 20\npush 4\nwait 50\n");
    const std::string args = image("button_counter") + " --button-bounce 5 --script " + script + " --trace-io ";
    // The two runs differ only in the trace file, so the second doesn't overwrite the first before
    // they are compared.
    const ShellOutput first = run(args + path("first.trace"));
    const ShellOutput second = run(args + path("second.trace"));
    ASSERT_EQ(first.status, 0) << first.text;
    const size_t at = first.text.find("main returned ");
    ASSERT_NE(at, std::string::npos) << first.text;
    // 14 is the length of "main returned "; stoi then reads digits and stops at the first other
    // character. Two pushes of button 1 without bounce would give 2, so the count has to be
    // strictly greater.
    EXPECT_GT(std::stoi(first.text.substr(at + 14)), 2) << first.text;
    EXPECT_EQ(contents(path("first.trace")), contents(path("second.trace")));
    const std::string trace = contents(path("first.trace"));
    EXPECT_NE(trace.find(" BUTTON 1 down\n"), std::string::npos);
    EXPECT_NE(trace.find(" BUTTON 1 up\n"), std::string::npos);
    EXPECT_NE(trace.find(" BUTTON 4 up\n"), std::string::npos);
}

TEST_F(ChipPrograms, TheClockPrintsEachSecondAcrossTheCarriesOfALeapDay)
{
    // The first line comes one second after the start. The next second carries through seconds,
    // minutes, hours and day, and must land on 29 February because 2024 is a leap year.
    const ShellOutput o = out(image("rtc_clock") + " --rtc-start 2024-02-28T23:59:58");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.text,
              "2024-02-28 23:59:59\n2024-02-29 00:00:00\n2024-02-29 00:00:01\n2024-02-29 00:00:02\n2024-02-29 00:00:03\n");
}

TEST_F(ChipPrograms, TheClockStartsAtTheFixedMomentByDefault)
{
    const ShellOutput o = out(image("rtc_clock"));
    EXPECT_EQ(o.status, 0);
    // A line is 20 characters: 10 of date, a space, 8 of time and the newline. A first line at
    // 00:00:01 means the default start is midnight.
    EXPECT_EQ(o.text.substr(0, 20), "2000-01-01 00:00:01\n");
}

TEST_F(ChipPrograms, TheClockCanStartNow)
{
    const ShellOutput o = out(image("rtc_clock") + " --rtc-start now");
    EXPECT_EQ(o.status, 0);
    // The host's date changes from run to run, so only the shape is checked: five lines of 20
    // characters, beginning with the century.
    EXPECT_EQ(o.text.size(), 5 * 20u) << o.text;
    EXPECT_EQ(o.text.substr(0, 2), "20");
}

// The texts are pasted unescaped between double quotes in the script. The count is main's expected
// return value: the bytes of the line without the closing carriage return, so 5 for "hello".
struct EchoCase {
    const char* name;
    const char* sent;
    const char* echoed;
    int count;
};

class EchoByInterrupt : public ChipPrograms, public ::testing::WithParamInterface<EchoCase> {};

// Lines shorter than the trigger level come by the time-out alone; longer ones by the trigger,
// then the time-out for the rest.
TEST_P(EchoByInterrupt, EchoesEveryByteOfTheLine)
{
    const EchoCase& c = GetParam();
    // Waiting for the program's "echo" line first keeps the text from being sent before the
    // program has started up. The doubled backslashes leave \n and \r as two characters in the
    // file, for the script reader to interpret.
    const std::string script = write("echo.script", std::string("wait-console \"echo\\n\"\nsend \"") + c.sent +
                                                         "\\r\"\nexpect-console \"" + c.echoed +
                                                         "\\nbye\\n\"\nexpect-exit code " + std::to_string(c.count) +
                                                         "\n");
    const ShellOutput o = run(image("uart_echo_irq") + " --script " + script);
    EXPECT_EQ(o.status, 0) << o.text;
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Lines, EchoByInterrupt,
                         ::testing::Values(EchoCase{"UnderTheTrigger", "hello", "hello", 5},
                                           EchoCase{"PastIt", "twenty bytes of text", "twenty bytes of text", 20},
                                           EchoCase{"OneByte", "x", "x", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChipPrograms, AnIoAddressNoRegisterAnswersIsABusErrorNamingTheInstruction)
{
    const ShellOutput o = run(image("register_gap"));
    EXPECT_EQ(o.status, 4) << o.text;
    EXPECT_NE(o.text.find("bus error: read of 4 bytes at 0x01d70044: no register answers there at pc 0x0c100010 "
                          "(main+0x10)"),
              std::string::npos)
        << o.text;
}

TEST_F(ChipPrograms, UnderTheAbortPolicyEachIsADataAbortAndEachAddressIsReportedOnce)
{
    const ShellOutput o = run(image("register_gap") + " --bus-errors abort");
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("main returned 3"), std::string::npos) << o.text;
    const std::string gap = "read of 0x01d70044 (4 bytes): no register at this address (RTC offset 0x00000044)";
    const size_t first = o.text.find(gap);
    ASSERT_NE(first, std::string::npos) << o.text;
    // Searching from one past the first match finds a second report if there is one.
    EXPECT_EQ(o.text.find(gap, first + 1), std::string::npos) << "once";
    // This instruction lies 8 bytes after the one that ends the run under the default policy,
    // which shows that execution went on past the first abort.
    EXPECT_NE(o.text.find("warning at pc 0x0c100018 (main+0x18), "), std::string::npos) << o.text;
}

TEST_F(ChipPrograms, Uart1GoesToAFileOrTheTerminal)
{
    const std::string file = path("uart1.txt");
    ShellOutput o = run(image("uart1_hello") + " --serial1 " + file);
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_EQ(contents(file), "hello on UART1\n");
    // UART0 has to give up the terminal first: --serial1 stdio by itself is refused, as a case of
    // NewOptionsRefused checks.
    o = out(image("uart1_hello") + " --serial none --serial1 stdio");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.text, "hello on UART1\n");
}

// The arguments are a std::string because one case builds them from an image path. The last field
// need only occur somewhere in the output, so it can be a fragment of the message.
struct BadOption {
    const char* name;
    std::string args;
    const char* says;
};

class NewOptionsRefused : public ChipPrograms, public ::testing::WithParamInterface<BadOption> {};

TEST_P(NewOptionsRefused, WithStatusTwoAndWhatIsWrong)
{
    const BadOption& c = GetParam();
    const ShellOutput o = run(image("hello_uart") + " " + c.args);
    EXPECT_EQ(o.status, 2) << o.text;
    EXPECT_NE(o.text.find(c.says), std::string::npos) << o.text;
}

// The values sit just outside what is accepted where there is a limit: 29 February in a non-leap
// year, the first moment after 2099, a bounce of -1 or 101. The last case names the very image
// being run as the UART1 output file, which would overwrite the program if it were accepted.
INSTANTIATE_TEST_SUITE_P(
    Values, NewOptionsRefused,
    ::testing::Values(
        BadOption{"RtcStartNotADate", "--rtc-start yesterday",
                  "--rtc-start \"yesterday\": expected now or a moment of 2000 to 2099 as YYYY-MM-DDTHH:MM:SS"},
        BadOption{"RtcStartNoSuchDay", "--rtc-start 2023-02-29T00:00:00", "--rtc-start \"2023-02-29T00:00:00\": expected"},
        BadOption{"RtcStartPastTheCentury", "--rtc-start 2100-01-01T00:00:00", "of 2000 to 2099"},
        BadOption{"RtcStartWithoutTheTime", "--rtc-start 2024-01-01", "YYYY-MM-DDTHH:MM:SS"},
        BadOption{"BounceNegative", "--button-bounce -1", "--button-bounce"},
        BadOption{"BounceTooLong", "--button-bounce 101", "--button-bounce"},
        BadOption{"BounceNotANumber", "--button-bounce soft", "--button-bounce"},
        BadOption{"Serial1OnTheTerminalUart0Has", "--serial1 stdio", "--serial1 stdio: UART0 has the terminal"},
        BadOption{"Serial1IntoAMissingDirectory", "--serial1 /nonexistent-dir/uart1.txt",
                  "--serial1 \"/nonexistent-dir/uart1.txt\": the directory \"/nonexistent-dir\" does not exist"},
        BadOption{"Serial1OverTheImage", "--serial1 " + image("hello_uart"), "--serial1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
