// Whole runs that end in a fault: the watchdog left running, a program that hangs, an access
// to an unmapped address, a write to ROM, an exception after start-up. The run must end with
// a report that names what happened and where, and keep the console output written so far;
// on the board directly and through the `ev40` program.
#include <gtest/gtest.h>

#include "../support/gdb_child.h"
#include "../support/shell_command.h"
#include "../support/virtual_display.h"

#include <unistd.h>

#include <csignal>
#include <memory>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "harness/firmware_test.h"
#include "reliability_support.h"

namespace {

using namespace rel;

constexpr uint32_t kMain = 0x0c100000;
constexpr uint32_t kMovR1Unmapped = 0xe3a01405;  // mov r1, #0x05000000
constexpr uint32_t kMovR1Rom = 0xe3a01c01;       // mov r1, #0x100
constexpr uint32_t kMovR0Zero = 0xe3a00000;      // mov r0, #0
constexpr uint32_t kMovR1Zero = 0xe3a01000;      // mov r1, #0
constexpr uint32_t kMovLrPc = 0xe1a0e00f;        // mov lr, pc
constexpr uint32_t kMovR1SdramEnd = 0xe3a016c8;  // mov r1, #0x0c800000
constexpr uint32_t kSubR1ToSwiSlot = 0xe24110f8; // sub r1, r1, #0xf8: pISR_SWI, 0x0c7fff08
constexpr uint32_t kSubR1ToResetSlot = 0xe2411c01; // sub r1, r1, #0x100: pISR_RESET, 0x0c7fff00
constexpr uint32_t kLdrPcFromR1 = 0xe591f000;    // ldr pc, [r1]

struct RunCase {
    const char* name;
    bool start_up;                  // main first calls sys_init (the banner, the watchdog off)
    std::vector<uint32_t> after;    // what main does then
    ev40::Outcome outcome;
    int exit_code;
    std::vector<std::string> says;  // in the run's report
    std::string last_console;       // the console's last line, "" for none
    double seconds = 3;             // the run's virtual-time limit
};

// main replaced by planted code; the banner (if any) is on the console before the fault.
std::vector<uint32_t> program(const ev40::Board& board, const RunCase& c)
{
    std::vector<uint32_t> words;
    if (c.start_up) words.push_back(arm_bl(kMain, board.symbol("sys_init")));
    words.insert(words.end(), c.after.begin(), c.after.end());
    return words;
}

const std::string kBannerEnd = "*******************************************";

const RunCase kRuns[] = {
    // From reset the watchdog runs at 8 MHz / 129 / 16 from 0x8000: it fires after 8.5 s.
    {"WatchdogLeftRunning", false, {kBranchSelf}, ev40::Outcome::BoardReset, 7, {"board reset", "watchdog"}, "", 10},
    {"Hang", true, {kBranchSelf}, ev40::Outcome::Timeout, 3, {"time-out", "pc 0x0c100004", "mode SVC", " ms"},
     kBannerEnd},
    {"UnmappedRead", true, {kMovR1Unmapped, kLdrR0FromR1}, ev40::Outcome::BusError, 4,
     {"bus error", "0x05000000", "nothing is mapped", "pc 0x0c100008"}, kBannerEnd},
    {"RomWrite", true, {kMovR1Rom, kStrR0ToR1}, ev40::Outcome::BusError, 4,
     {"bus error", "ROM cannot be written", "pc 0x0c100008"}, kBannerEnd},
    {"UndefinedAfterStartUp", true, {kUndefined}, ev40::Outcome::Timeout, 3, {"time-out", "mode UND"},
     "*** DIRECCION: 0xc100008"},
    // A null function pointer called, a zeroed handler slot taken, the reset slot jumped through.
    {"CallOfAddressZero", true, {kMovR1Zero, kMovLrPc, kBxR1}, ev40::Outcome::BoardReset, 7,
     {"board reset: jump to the reset vector from pc 0x0c10000c (main+0xc) at pc 0x00000000"}, kBannerEnd},
    {"SwiThroughAZeroedSlot", true, {kMovR0Zero, kMovR1SdramEnd, kSubR1ToSwiSlot, kStrR0ToR1, kSwi0},
     ev40::Outcome::BoardReset, 7,
     {"board reset: the software interrupt at pc 0x0c100014 (main+0x14) was routed through its handler-table slot "
      "to the reset vector"},
     kBannerEnd},
    {"JumpThroughTheResetSlot", true, {kMovR1SdramEnd, kSubR1ToResetSlot, kLdrPcFromR1}, ev40::Outcome::BoardReset, 7,
     {"board reset: jump to the ROM's reset code from pc 0x0c10000c (main+0xc)"}, kBannerEnd},
};

class Runs : public ::testing::TestWithParam<RunCase> {};

// On the board: Board::run from main, under the guard, with a virtual-time limit.
TEST_P(Runs, EndWithAReportOnTheBoard)
{
    const RunCase& c = GetParam();
    ev40::Board board(ev40::firmware_elf_path(), ev40::BoardOptions{.load_pictures = false, .guard = true});
    plant(board, kMain, program(board, c));
    const ev40::RunResult r = board.run(ev40::RunLimits{.max_seconds = c.seconds});
    EXPECT_EQ(r.outcome, c.outcome) << r.message;
    EXPECT_EQ(r.exit_code(), c.exit_code);
    for (const std::string& s : c.says) EXPECT_NE(r.message.find(s), std::string::npos) << s << " in: " << r.message;
    if (c.start_up) {
        EXPECT_NE(board.console().find("Varn Firmware"), std::string::npos) << "the banner is kept";
    }
    if (c.outcome == ev40::Outcome::Timeout) {
        EXPECT_NE(r.message.find("last console line \"" + c.last_console + "\""), std::string::npos) << r.message;
    }
}

// The ELF with main's first words replaced: a program of its own for the `ev40` binary. The
// image is linked with main first at the load address, so its code is found by its bytes.
std::string patched_image(const RunCase& c, const std::string& path)
{
    ev40::Board board(ev40::firmware_elf_path(), ev40::BoardOptions{.load_pictures = false});
    std::ifstream in(ev40::firmware_elf_path(), std::ios::binary);
    std::vector<char> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto head = board.read_bytes(kMain, 64);
    const auto at = std::search(elf.begin(), elf.end(), head.begin(), head.end(),
                                [](char a, uint8_t b) { return uint8_t(a) == b; });
    if (at == elf.end()) return "";
    size_t offset = size_t(at - elf.begin());
    for (uint32_t w : program(board, c))
        for (int i = 0; i < 4; ++i) elf[offset++] = char(w >> (8 * i));
    std::ofstream(path, std::ios::binary).write(elf.data(), std::streamsize(elf.size()));
    return path;
}

struct Process {
    int status;
    std::string out, err;
};

Process run_ev40(const std::string& args, const std::string& dir)
{
    const std::string err_path = dir + "/stderr.txt";
    const std::string cmd = std::string(EV40_BINARY_DIR) + "/emulator/ev40 run " + args + " 2>" + err_path;
    const ev40::testing::ShellOutput shell = ev40::testing::run_shell(cmd);
    Process p{shell.status, shell.text, ""};
    std::ifstream err(err_path);
    p.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return p;
}

// Through the program a user runs: headless, a script that only waits, a virtual time-out.
TEST_P(Runs, EndWithAReportThroughTheEv40Program)
{
    const RunCase& c = GetParam();
    // Of this process alone: ctest runs the other cases, and the other tables, at the same time.
    const std::string dir = ::testing::TempDir() + "/ev40_fault_" + std::to_string(getpid()) + "_" + c.name;
    std::filesystem::create_directories(dir);
    const std::string image = patched_image(c, dir + "/image.elf");
    ASSERT_FALSE(image.empty()) << "main's code not found in the ELF";
    std::ofstream(dir + "/wait.script") << "wait 100000\n";
    const Process p = run_ev40(image + " --headless --guard --serial stdio --timeout " + std::to_string(c.seconds) +
                                   " --script " + dir + "/wait.script",
                               dir);
    EXPECT_EQ(p.status, c.exit_code) << p.err;
    for (const std::string& s : c.says) EXPECT_NE(p.err.find(s), std::string::npos) << s << " in: " << p.err;
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << "one report line: " << p.err;
    if (c.start_up) {
        EXPECT_NE(p.out.find("Varn Firmware"), std::string::npos) << "the banner reached the terminal";
    }
    if (!c.last_console.empty()) {
        EXPECT_NE(p.out.find(c.last_console), std::string::npos) << p.out;
    }
    if (c.outcome == ev40::Outcome::Timeout) {
        EXPECT_NE(p.err.find("last console line \"" + c.last_console + "\""), std::string::npos) << p.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, Runs, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// The real program with nobody touching the panel waits in the calibration for ever.
TEST(Hang, TheUntouchedFirmwareIsEndedByTheTimeout)
{
    const std::string dir = ::testing::TempDir() + "/ev40_hang";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/wait.script") << "wait 100000\n";
    const Process p = run_ev40(ev40::firmware_elf_path() + " --headless --serial stdio --timeout 2 --script " + dir +
                                   "/wait.script",
                               dir);
    EXPECT_EQ(p.status, 3) << p.err;
    for (const char* s : {"time-out after 2", "(ts_calibrate", "mode SVC", "ms; last console line \"*****"})
        EXPECT_NE(p.err.find(s), std::string::npos) << s << " in: " << p.err;
    EXPECT_NE(p.out.find("Consola ............ UART0"), std::string::npos) << "the whole banner: " << p.out;
}

// A run ended from outside: Ctrl-C (SIGINT) or SIGTERM, or the window's display lost. Every
// file it writes is finished as at a normal end, the end is said, and ev40 then ends by the
// signal (a lost display as a closed window: status 0).
enum class Ending { CtrlC, Terminate, DisplayLost };

struct InterruptedRun {
    const char* name;
    std::vector<std::string> args;  // after the image; {dir} is the row's directory
    std::string wait_for;           // in the output before the run is ended
    Ending ending;
    std::string says;
    bool window = false;
};
std::ostream& operator<<(std::ostream& out, const InterruptedRun& c) { return out << c.name; }

const std::vector<std::string> kEveryOutput = {"--trace-io", "{dir}/io.trace", "--record", "{dir}/panel.gif",
                                               "--profile", "{dir}/run.folded", "--snapshot-at", "end:{dir}/end.png",
                                               "--record-inputs", "{dir}/inputs.log"};

std::vector<std::string> with_every_output(std::vector<std::string> args)
{
    args.insert(args.end(), kEveryOutput.begin(), kEveryOutput.end());
    return args;
}

const InterruptedRun kInterruptedRuns[] = {
    {"PlainRunByCtrlC", with_every_output({"--headless", "--serial", "stdio"}), "Consola", Ending::CtrlC,
     "ev40: interrupted by Ctrl-C (SIGINT) at pc "},
    {"TourBySigterm", with_every_output({"--headless", "--tour", "--serial", "none", "--out", "{dir}/out"}),
     "pack  1/29 shown", Ending::Terminate, "--- summary ---"},
    {"WindowByCtrlC", with_every_output({"--window", "--serial", "stdio", "--out", "{dir}/out"}), "Consola",
     Ending::CtrlC, "ev40: interrupted by Ctrl-C (SIGINT) at pc ", true},
    {"WindowWhoseDisplayIsLost", with_every_output({"--window", "--serial", "stdio", "--out", "{dir}/out"}), "Consola",
     Ending::DisplayLost, "ev40: the display's connection was lost at pc ", true},
};

std::string contents_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Interrupted : public ::testing::TestWithParam<InterruptedRun> {};

TEST_P(Interrupted, FinishesEveryFileAndSaysSo)
{
    const InterruptedRun& c = GetParam();
    const std::string dir = ::testing::TempDir() + "/ev40_interrupted_" + std::to_string(getpid()) + "_" + c.name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<std::string> argv = {std::string(EV40_BINARY_DIR) + "/emulator/ev40", "run", ev40::firmware_elf_path()};
    for (std::string a : c.args) {
        for (size_t at; (at = a.find("{dir}")) != std::string::npos;) a.replace(at, 5, dir);
        argv.push_back(a);
    }
    std::unique_ptr<ev40::testing::VirtualDisplay> display;
    std::vector<std::string> env;
    if (c.window) {
        display = std::make_unique<ev40::testing::VirtualDisplay>();
        ASSERT_FALSE(display->display().empty()) << "Xvfb did not start";
        env = {"DISPLAY=" + display->display(), "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"};
    }
    ev40::testing::Child ev40(argv, dir + "/ev40.txt", env);
    ASSERT_TRUE(ev40.wait_for_output(c.wait_for)) << ev40.output();
    switch (c.ending) {
    case Ending::CtrlC: ev40.send_signal(SIGINT); break;
    case Ending::Terminate: ev40.send_signal(SIGTERM); break;
    case Ending::DisplayLost: display->shut_down(); break;
    }
    const int status = ev40.wait_at_most(std::chrono::seconds(120));
    const std::string out = ev40.output();
    if (c.ending == Ending::DisplayLost) {
        EXPECT_EQ(status, 0) << out;
    } else {
        EXPECT_EQ(ev40.end_signal(), c.ending == Ending::CtrlC ? SIGINT : SIGTERM) << out;
    }
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    const std::string gif = contents_of(dir + "/panel.gif");
    EXPECT_EQ(gif.rfind("GIF89a", 0), 0u);
    EXPECT_TRUE(!gif.empty() && gif.back() == ';') << "the GIF ends with its trailer";
    const std::string trace = contents_of(dir + "/io.trace");
    EXPECT_TRUE(!trace.empty() && trace.back() == '\n') << "the trace ends with a whole line";
    EXPECT_NE(contents_of(dir + "/run.folded").find("main"), std::string::npos) << "the profile is written";
    EXPECT_EQ(contents_of(dir + "/end.png").rfind("\x89PNG", 0), 0u) << "the end: snapshot is taken";
    const std::string inputs = contents_of(dir + "/inputs.log");
    EXPECT_GE(inputs.size(), 5u);
    EXPECT_EQ(inputs.substr(inputs.size() - 4), "end\n") << inputs;
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Runs, Interrupted, ::testing::ValuesIn(kInterruptedRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
