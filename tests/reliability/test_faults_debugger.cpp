// Debugger sessions against the `ev40` program that must end in the documented way: a reset
// whatever the debugger left set, a kill in every kind of run, a debugger that leaves before
// continuing. Each row is a run with `--gdb 0`, what a bare client sends, what the replies
// hold, the status ev40 ends with and what it says.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../support/gdb_child.h"
#include "../support/rsp_client.h"
#include "../support/virtual_display.h"
#include "harness/firmware_test.h"

namespace {

using ev40::testing::Child;
using ev40::testing::gdb_port_of;
using ev40::testing::RspClient;

const std::string kEv40 = std::string(EV40_BINARY_DIR) + "/emulator/ev40";
// Every row waits for the debugger at main; in a window, that comes once the window is open.
const std::string kWaiting = "halted at main, waiting for a debugger";
// A hang fails the row instead of stalling the suite; a good run takes a second or two.
constexpr std::chrono::seconds kHangLimit{120};

struct Exchange {
    std::string send;   // a packet; "monitor ..." a monitor command; "^C" the interrupt byte;
                        // "reconnect" drops the connection and makes a new one
    std::string reply;  // what the reply (a monitor command's output) holds; "" when none is awaited
};

struct DebuggerCase {
    const char* name;
    std::vector<std::string> args;  // after the image, --gdb 0 and --serial none; {dir} is the row's directory
    std::vector<Exchange> exchanges;
    int status;
    std::string says;  // on ev40's standard error
    bool window = false;
};
std::ostream& operator<<(std::ostream& out, const DebuggerCase& c) { return out << c.name; }

const std::string kMain = "0000100c";        // pc 0x0c100000, as a register reads
const std::string kMainCall = "1000100c";    // pc 0x0c100010, main's call of sys_init
const Exchange kHaltedAtMain = {"monitor reset", "board reset; halted at main (pc 0x0c100000 (main)"};
const Exchange kKill = {"k", ""};
const std::string kKilled = "killed by the debugger";

const DebuggerCase kCases[] = {
    {"ResetAfterAStep", {"--gdb-wait"}, {{"s", "T05"}, kHaltedAtMain, {"?", "T05"}, {"p0f", kMain}, kKill}, 9, kKilled},
    {"ResetWithABreakpointAtTheResetVector",
     {"--gdb-wait"},
     {{"Z0,0,4", "OK"}, kHaltedAtMain, {"p0f", kMain}, {"Z0,c100010,4", "OK"}, {"c", "T05"}, {"p0f", kMainCall}, kKill},
     9, kKilled},
    // The ROM's reset fills the handler table.
    {"ResetWithAWatchpointOnTheHandlerTable",
     {"--gdb-wait"},
     {{"Z2,c7fff00,4", "OK"}, kHaltedAtMain, {"p0f", kMain}, kKill}, 9, kKilled},
    // An undefined instruction with no handler installed ends the program (SIGILL); the reset
    // starts a new one, which '?' and 'c' are about.
    {"ResetAfterTheProgramEnded",
     {"--gdb-wait"},
     {{"Mc400000,4:f000f0e7", "OK"}, {"Pf=0000400c", "OK"}, {"c", "T04"}, {"c", "X04"}, kHaltedAtMain,
      {"?", "T05"}, {"Z0,c100010,4", "OK"}, {"c", "T05"}, {"p0f", kMainCall}, kKill},
     9, kKilled},
    {"KillInAPlainRun", {"--gdb-wait"}, {{"c", ""}, {"^C", "T02"}, kKill}, 9, kKilled},
    {"KillInAScriptRun",
     {"--gdb-wait", "--script", "{dir}/wait.script"}, {{"c", ""}, {"^C", "T02"}, kKill}, 9, kKilled},
    {"KillInTheTour",
     {"--tour", "--gdb-wait", "--timeout", "5"}, {{"c", ""}, {"^C", "T02"}, kKill}, 9, kKilled},
    {"KillAtMainInTheTour", {"--tour", "--gdb-wait", "--timeout", "5"}, {kKill}, 9, kKilled},
    {"KillInTheWindow", {"--window", "--tour", "--gdb-wait"}, {{"c", ""}, {"^C", "T02"}, kKill}, 9, kKilled, true},
    {"HoldsAtMainWhenTheDebuggerLeavesBeforeContinuing",
     {"--gdb-wait", "--timeout", "5"},
     {{"qSupported", "PacketSize="}, {"reconnect", ""}, {"?", "T05"}, {"p0f", kMain}, kKill}, 9,
     "debugger disconnected; the board stays halted at main"},
    {"HoldsAtMainInTheTourToo",
     {"--tour", "--gdb-wait", "--timeout", "5"},
     {{"?", "T05"}, {"reconnect", ""}, {"p0f", kMain}, kKill}, 9,
     "debugger disconnected; the board stays halted at main"},
};

std::string replace_dir(std::string text, const std::string& dir)
{
    const std::string mark = "{dir}";
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), dir);
    return text;
}

class DebuggerSessions : public ::testing::TestWithParam<DebuggerCase> {};

TEST_P(DebuggerSessions, EndAsDocumented)
{
    const DebuggerCase& c = GetParam();
    const std::string dir = ::testing::TempDir() + "ev40_debugger_" + std::to_string(getpid()) + "_" + c.name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/wait.script") << "wait 100000\n";
    std::vector<std::string> argv = {kEv40, "run", ev40::firmware_elf_path(), "--gdb", "0", "--serial", "none",
                                     "--out", dir + "/out"};
    for (const std::string& a : c.args) argv.push_back(replace_dir(a, dir));
    std::unique_ptr<ev40::testing::VirtualDisplay> display;
    std::unique_ptr<Child> child;
    // Xvfb servers started together can lose their sockets to one another: a window that
    // cannot open (ev40 ends before it waits at main) is tried again on a fresh display.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<std::string> env;
        if (c.window) {
            display = std::make_unique<ev40::testing::VirtualDisplay>();
            ASSERT_FALSE(display->display().empty()) << "Xvfb did not start";
            // X's libraries keep what they allocate until the process ends.
            env = {"DISPLAY=" + display->display(), "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"};
        }
        child = std::make_unique<Child>(argv, dir + "/ev40.txt", env);
        if (child->wait_for_output(kWaiting) || !c.window) break;
    }
    Child& ev40 = *child;
    ASSERT_NE(ev40.output().find(kWaiting), std::string::npos) << ev40.output();
    const uint16_t port = gdb_port_of(ev40);
    auto gdb = std::make_unique<RspClient>(port);
    ASSERT_TRUE(gdb->connected());
    for (const Exchange& e : c.exchanges) {
        if (e.send == "reconnect") {
            gdb = nullptr;
            ASSERT_TRUE(ev40.wait_for_output("debugger disconnected")) << ev40.output();
            gdb = std::make_unique<RspClient>(port);
            ASSERT_TRUE(gdb->connected());
            continue;
        }
        const bool monitor = e.send.rfind("monitor ", 0) == 0;
        if (e.send == "^C") gdb->send_raw("\x03");
        else if (!monitor) gdb->send_packet(e.send);
        if (e.reply.empty()) continue;
        const std::string reply = monitor ? gdb->monitor(e.send.substr(8)) : gdb->read_packet();
        EXPECT_EQ(reply.find(e.reply), 0u) << e.send << " -> " << reply << "\n" << ev40.output();
    }
    EXPECT_EQ(ev40.wait_at_most(kHangLimit), c.status) << ev40.output();
    EXPECT_NE(ev40.output().find(c.says), std::string::npos) << ev40.output();
    EXPECT_EQ(ev40.output().find("terminate called"), std::string::npos) << ev40.output();
}

INSTANTIATE_TEST_SUITE_P(Gdb, DebuggerSessions, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Nobody attaches: the board waits at main until Ctrl-C ends ev40.
TEST(DebuggerWait, HoldsAtMainUntilCtrlC)
{
    const std::string dir = ::testing::TempDir();
    Child ev40({kEv40, "run", ev40::firmware_elf_path(), "--gdb", "0", "--gdb-wait", "--serial", "none", "--timeout",
                "1"},
               dir + "ev40_debugger_wait.txt");
    ASSERT_TRUE(ev40.wait_for_output(kWaiting)) << ev40.output();
    ev40.send_signal(SIGINT);
    EXPECT_EQ(ev40.wait_at_most(kHangLimit), -1) << ev40.output();
    EXPECT_EQ(ev40.end_signal(), SIGINT);
    EXPECT_EQ(ev40.output().find("time-out"), std::string::npos) << "the board never ran: " << ev40.output();
}

}  // namespace
