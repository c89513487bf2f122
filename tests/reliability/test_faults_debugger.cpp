// Debugger sessions against the `ev40` program that must end in the documented way: a reset
// whatever the debugger left set, a kill in every kind of run, a debugger that leaves before
// continuing. Each row is a run with `--gdb 0`, what a bare client sends, what the replies
// hold, the status ev40 ends with and what it says.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../support/gdb_child.h"
#include "../support/rsp_client.h"
#include "../support/virtual_display.h"
#include "board/elf_image.h"
#include "debug/rsp_packet.h"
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
    // The image the row runs: the firmware, or its copy {dir}/image.elf, which exchanges may
    // change on disk ("shell COMMAND" runs COMMAND).
    bool own_image = false;
    bool needs_root = false;  // a shell command makes a device node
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
    // The debugger's PC at the reset vector resets the board, as the program's jump there does.
    {"PcSetToTheResetVector",
     {"--gdb-wait"}, {{"Pf=00000000", "OK"}, {"c", "T09"}, {"D", "OK"}}, 7,
     "board reset: the program resumed at the reset vector at pc 0x00000000"},
    {"CpsrOfNoModeRefused",
     {"--gdb-wait"}, {{"P19=00000000", "E01"}, {"P19=1e000000", "E01"}, {"p19", "d3000060"}, kKill}, 9, kKilled},
    {"PacketOverThePacketSizeAnswered",
     {"--gdb-wait"}, {{"Mc400000,2800:" + std::string(0x5000, '0'), "E01"}, {"?", "T05"}, kKill}, 9, kKilled},
    {"MonitorPngOfAnotherKindRefused",
     {"--gdb-wait"}, {{"monitor png {dir}/panel.txt", "usage: png FILE.png"}, kKill}, 9, kKilled},
    {"MonitorSaveOverTheImageRefused",
     {"--gdb-wait"}, {{"monitor save {dir}/image.elf", "cannot save the state: {dir}/image.elf: is the input"},
                      {"shell cmp -s {dir}/image.elf {dir}/image.copy", ""}, kKill}, 9, kKilled, false, true},
    {"MonitorPngOnADeviceNodeRefused",
     {"--gdb-wait"}, {{"shell mknod {dir}/node.png c 1 3", ""},
                      {"monitor png {dir}/node.png", "cannot write the picture: {dir}/node.png: a character device"},
                      {"shell test -c {dir}/node.png", ""}, kKill}, 9, kKilled, false, false, true},
    {"MonitorSaveOnADeviceNodeRefused",
     {"--gdb-wait"}, {{"shell mknod {dir}/node c 1 3", ""},
                      {"monitor save {dir}/node", "cannot save the state: {dir}/node: a character device"},
                      {"shell test -c {dir}/node", ""}, kKill}, 9, kKilled, false, false, true},
    // The image file gone or broken: the reset runs the image loaded before, and says why.
    {"ResetWithTheImageRemoved",
     {"--gdb-wait"}, {{"s", "T05"}, {"shell rm {dir}/image.elf", ""},
                      {"monitor reset", "the image was not loaded again: {dir}/image.elf: cannot open"},
                      {"p0f", kMain}, {"c", ""}, {"^C", "T02"}, kKill}, 9, kKilled, false, true},
    {"ResetWithTheImageReplacedByText",
     {"--gdb-wait"}, {{"shell echo not an image > {dir}/image.elf", ""},
                      {"monitor reset", "the image was not loaded again: {dir}/image.elf: "}, {"p0f", kMain}, kKill},
     9, kKilled, false, true},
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
    if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "a device node is made only by root";
    const std::string dir = ::testing::TempDir() + "ev40_debugger_" + std::to_string(getpid()) + "_" + c.name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/wait.script") << "wait 100000\n";
    std::string image = ev40::firmware_elf_path();
    if (c.own_image) {
        image = dir + "/image.elf";
        std::filesystem::copy_file(ev40::firmware_elf_path(), image, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(image, dir + "/image.copy", std::filesystem::copy_options::overwrite_existing);
    }
    std::vector<std::string> argv = {kEv40, "run", image, "--gdb", "0", "--serial", "none", "--out", dir + "/out"};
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
        if (e.send.rfind("shell ", 0) == 0) {
            EXPECT_EQ(std::system(replace_dir(e.send.substr(6), dir).c_str()), 0) << e.send;
            continue;
        }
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
        if (e.reply.empty() && !monitor) continue;
        const std::string reply = monitor ? gdb->monitor(replace_dir(e.send.substr(8), dir)) : gdb->read_packet();
        if (!e.reply.empty()) {
            EXPECT_EQ(reply.find(replace_dir(e.reply, dir)), 0u) << e.send << " -> " << reply << "\n" << ev40.output();
        }
    }
    EXPECT_EQ(ev40.wait_at_most(kHangLimit), c.status) << ev40.output();
    EXPECT_NE(ev40.output().find(c.says), std::string::npos) << ev40.output();
    EXPECT_EQ(ev40.output().find("terminate called"), std::string::npos) << ev40.output();
    if (c.own_image && !HasFailure()) std::filesystem::remove_all(dir);  // the image's copy is large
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

// A port another program holds is a bad option, said before the run makes any file.
TEST(DebuggerPort, InUseIsABadOption)
{
    const std::string log = ::testing::TempDir() + "ev40_debugger_port_" + std::to_string(getpid()) + ".log";
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));
    Child ev40({kEv40, "run", ev40::firmware_elf_path(), "--headless", "--gdb", port, "--serial", "none",
                "--record-inputs", log},
               ::testing::TempDir() + "ev40_debugger_port.txt");
    EXPECT_EQ(ev40.wait_at_most(kHangLimit), 2) << ev40.output();
    EXPECT_NE(ev40.output().find("--gdb " + port + ": "), std::string::npos) << ev40.output();
    EXPECT_NE(ev40.output().find("Address already in use"), std::string::npos) << ev40.output();
    EXPECT_FALSE(std::filesystem::exists(log));
    close(holder);
}

// Without --gdb-wait the board runs at the pace asked for: a debugger that attaches a moment
// later finds it running, early in its virtual time, stops it there and lets it go on.
TEST(DebuggerPace, AttachesToABoardRunningInRealTime)
{
    const std::string image = std::string(EV40_TEST_IMAGES_DIR) + "/seconds_digit.elf";
    Child ev40({kEv40, "run", image, "--headless", "--gdb", "0", "--speed", "realtime", "--serial", "none", "--timeout",
                "60"},
               ::testing::TempDir() + "ev40_debugger_pace.txt");
    ASSERT_TRUE(ev40.wait_for_output("GDB server listening")) << ev40.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RspClient gdb(gdb_port_of(ev40));
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.ask("?").rfind("T05", 0), 0u);
    const std::string attached = gdb.monitor("time");
    const double seconds = std::stod(attached.substr(attached.find("virtual time ") + 13));
    EXPECT_GT(seconds, 0.0) << attached;
    EXPECT_LT(seconds, 30.0) << "run at the pace of real time, not to its end: " << attached;
    gdb.send_packet("c");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gdb.send_raw("\x03");
    EXPECT_EQ(gdb.read_packet().rfind("T02", 0), 0u);
    const std::string stopped = gdb.monitor("time");
    EXPECT_GT(std::stod(stopped.substr(stopped.find("virtual time ") + 13)), seconds) << stopped;
    gdb.send_packet("k");
    EXPECT_EQ(ev40.wait_at_most(kHangLimit), 9) << ev40.output();
}

// Going back stops where going forward stopped: at the write a watchpoint stopped before, at
// the pass of a breakpoint before the present one, from a hit or from a point that is neither.
// Each `mark` of a row notes `monitor time` there; `back` reaches it again by `bc`.
struct ReverseCase {
    const char* name;
    std::vector<std::string> packets;  // "mark" notes the time here; {digit} and {store} are addresses
    std::string stop;                  // what bc's stop reply begins with
    uint32_t digit;                    // the watched word then
};
std::ostream& operator<<(std::ostream& out, const ReverseCase& c) { return out << c.name; }

// As GDB steps over a watched write (ARM's watchpoints stop before it): out, a step, in.
const std::vector<std::string> kOverTheWrite = {"z2,{digit},4", "s", "Z2,{digit},4"};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const ReverseCase kReverseCases[] = {
    {"FromAWatchHitToTheWriteBefore",
     joined({{"Z2,{digit},4", "c"}, kOverTheWrite, {"c", "mark"}, kOverTheWrite}), "T05watch:", 1},
    {"FromABreakpointHitToItsPassBefore", {"Z0,{store},4", "c", "mark", "c"}, "T05", 0},
    {"FromAPointThatIsNeither",
     joined({{"Z2,{digit},4", "c"}, kOverTheWrite, {"c", "mark"}, kOverTheWrite, {"z2,{digit},4", "s", "s", "s",
                                                                                  "Z2,{digit},4"}}),
     "T05watch:", 1},
};

class ReverseContinue : public ::testing::TestWithParam<ReverseCase> {};

TEST_P(ReverseContinue, StopsWhereGoingForwardStopped)
{
    const ReverseCase& c = GetParam();
    const std::string image = std::string(EV40_TEST_IMAGES_DIR) + "/seconds_digit.elf";
    const ev40::ElfImage elf = ev40::ElfImage::load(image);
    char digit[16], store[16];
    std::snprintf(digit, sizeof digit, "%x", elf.symbol("digit")->value);
    std::snprintf(store, sizeof store, "%x", elf.symbol("main")->value + 0x24);  // str r0, [r1]
    Child ev40({kEv40, "run", image, "--headless", "--gdb", "0", "--gdb-wait", "--serial", "none", "--timeout", "60"},
               ::testing::TempDir() + "ev40_reverse_" + std::to_string(getpid()) + c.name + ".txt");
    ASSERT_TRUE(ev40.wait_for_output(kWaiting)) << ev40.output();
    RspClient gdb(gdb_port_of(ev40));
    ASSERT_TRUE(gdb.connected());
    std::string marked;
    for (std::string packet : c.packets) {
        if (packet == "mark") {
            marked = gdb.monitor("time");
            continue;
        }
        for (const auto& [mark, value] : {std::pair{"{digit}", digit}, std::pair{"{store}", store}})
            for (size_t at; (at = packet.find(mark)) != std::string::npos;) packet.replace(at, std::string(mark).size(), value);
        const std::string reply = gdb.ask(packet);
        EXPECT_TRUE(reply == "OK" || reply.rfind("T05", 0) == 0) << packet << " -> " << reply;
    }
    ASSERT_FALSE(marked.empty());
    EXPECT_EQ(gdb.ask("bc").rfind(c.stop, 0), 0u);
    EXPECT_EQ(gdb.monitor("time"), marked) << "back where going forward stopped";
    EXPECT_EQ(gdb.ask(std::string("m") + digit + ",4"), ev40::rsp::register_hex(c.digit));
    gdb.send_packet("k");
    EXPECT_EQ(ev40.wait_at_most(kHangLimit), 9) << ev40.output();
}

INSTANTIATE_TEST_SUITE_P(Gdb, ReverseContinue, ::testing::ValuesIn(kReverseCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
