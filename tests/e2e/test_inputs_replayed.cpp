// `ev40 run --record-inputs` and `--replay-inputs`: a run's inputs from outside (the stylus, the
// push buttons, bytes into UART0, a debugger's writes) fed back at their cycles give the same run
// again, headless:
// the same console, every refresh of the panel the same (the GIF) and the same last frame.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "../support/gdb_child.h"
#include "../support/rsp_client.h"
#include "../support/scratch_dir.h"
#include "../support/shell_command.h"
#include "board/board.h"
#include "debug/rsp_packet.h"

namespace {

using ev40::testing::kEv40;
using ev40::testing::kFirmware;
using ev40::testing::run_shell;

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the board sent on UART0, without the list of files ev40 prints after it.
std::string console_of(const std::string& path)
{
    const std::string out = contents(path);
    return out.substr(0, out.find("files written:\n"));
}

// Runs ev40 with its standard output into `out`, standard error into `err`; the exit status.
int ev40_run(const std::string& image, const std::string& args, const std::string& out, const std::string& err)
{
    return run_shell(kEv40 + " run " + image + " --headless --serial stdio " + args + " >" + out + " 2>" + err).status;
}

struct RoundTrip {
    const char* name;
    std::string image;
    std::string script;       // what drives the recorded run
    std::string replay_args;  // the replay's own options
    std::string logged;       // a line the log holds
    std::string record_args = "";  // the recorded run's own options
};
std::ostream& operator<<(std::ostream& out, const RoundTrip& r) { return out << r.name; }

const std::string kAlbumScript =
    "wait-idle\ntap 1 1\nwait-idle\ntap 318 238\nwait-idle\ntap 160 120\nwait-idle\ntap 160 120\nwait 4500\n"
    "press 30 100\nmove 60 104\nmove 90 108\nrelease\nwait 2500\n";

class RecordedInputs : public ev40::testing::ScratchDir, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RecordedInputs, ReplayToTheSameRun)
{
    const RoundTrip& r = GetParam();
    const std::string script = write("drive.script", r.script);
    const std::string log = path("inputs.log");
    ASSERT_EQ(ev40_run(r.image, r.record_args + " --script " + script + " --record-inputs " + log + " --record " + path("rec.gif") +
                                    " --snapshot-at end:" + path("rec.png"),
                       path("rec.out"), path("rec.err")),
              0)
        << contents(path("rec.err"));
    EXPECT_NE(contents(log).find(r.logged), std::string::npos) << contents(log);

    ASSERT_EQ(ev40_run(r.image, "--replay-inputs " + log + " --record " + path("rep.gif") + " --snapshot-at end:" +
                                    path("rep.png") + " " + r.replay_args,
                       path("rep.out"), path("rep.err")),
              0)
        << contents(path("rep.err"));
    EXPECT_EQ(contents(path("rep.err")).find("warning"), std::string::npos) << contents(path("rep.err"));
    EXPECT_FALSE(console_of(path("rec.out")).empty());
    EXPECT_EQ(console_of(path("rep.out")), console_of(path("rec.out")));
    EXPECT_EQ(contents(path("rep.gif")), contents(path("rec.gif"))) << "the panel's refreshes differ";
    EXPECT_EQ(contents(path("rep.png")), contents(path("rec.png"))) << "the last frames differ";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RecordedInputs,
    ::testing::Values(
        RoundTrip{"StylusThroughTheAlbum", kFirmware, kAlbumScript, "", "move 90 108"},
        RoundTrip{"StylusWithEveryPassRun", kFirmware, kAlbumScript, "--exact", "release"},
        RoundTrip{"BytesIntoTheConsole", std::string(EV40_TEST_IMAGES_DIR) + "/console_echo.elf",
                  "wait-console \"ready\"\nsend \"h\\x00\\\"i\\\"\\r\"\nwait 50\n", "",
                  "serial \"h\\x00\\\"i\\\"\\r\""},
        RoundTrip{"PushButtonsOfACounter", std::string(EV40_TEST_IMAGES_DIR) + "/button_counter.elf",
                  "push 1\nwait 30\nbutton 1 press\nwait 40\nbutton 1 release\npush 4 10\nwait 50\n",
                  "--button-bounce 2", "button 4 press", "--button-bounce 2"},
        RoundTrip{"EchoByInterrupt", std::string(EV40_TEST_IMAGES_DIR) + "/uart_echo_irq.elf",
                  "wait-console \"echo\"\nsend \"a longer line than eight bytes\\r\"\nwait 100\n", "",
                  "serial \"a longer"},
        RoundTrip{"AClockStartedAtAChosenMoment", std::string(EV40_TEST_IMAGES_DIR) + "/rtc_clock.elf", "wait 6000\n",
                  "", "0 rtc-start 2024-02-28T23:59:58", "--rtc-start 2024-02-28T23:59:58"}),
    [](const auto& info) { return std::string(info.param.name); });

// A debugger session: at main it rewrites a byte of the banner and taps the pen, stops at the first
// uart0_putint (the clock rate), steps into it and sets its argument, then lets the firmware
// run into its calibration and kills it. Replayed without a debugger, the board halts at the
// same instructions for the writes: the same console and last frame.
class DebuggerInputs : public ev40::testing::ScratchDir {};

TEST_F(DebuggerInputs, ReplayWithoutTheDebugger)
{
    ev40::Board board(kFirmware);
    const std::vector<uint8_t> code = board.read_bytes(0x0c100000, 0x8000);
    const std::string banner = "Varn Firmware";
    const auto at = std::search(code.begin(), code.end(), banner.begin(), banner.end());
    ASSERT_NE(at, code.end());
    char write_banner[64];
    std::snprintf(write_banner, sizeof write_banner, "M%x,1:65", 0x0c100000u + unsigned(at - code.begin()) + 1);
    char at_putint[32];
    std::snprintf(at_putint, sizeof at_putint, "%x,4", board.symbol("uart0_putint"));

    const std::string log = path("inputs.log");
    ev40::testing::Child ev40({"sh", "-c",
                               "exec " + kEv40 + " run " + kFirmware + " --headless --serial stdio --gdb 0 --gdb-wait " +
                                   "--record-inputs " + log + " --snapshot-at end:" + path("rec.png") + " >" +
                                   path("rec.out")},
                              path("rec.err"));
    ASSERT_TRUE(ev40.wait_for_output("waiting for a debugger")) << ev40.output();
    ev40::testing::RspClient gdb(ev40::testing::gdb_port_of(ev40));
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.ask(write_banner), "OK");
    EXPECT_EQ(gdb.monitor("pen press 5 5"), "pen pressed at (5, 5)\n");
    EXPECT_EQ(gdb.monitor("pen release"), "pen released\n");
    EXPECT_EQ(gdb.ask(std::string("Z0,") + at_putint), "OK");
    EXPECT_EQ(gdb.ask("c").rfind("T05", 0), 0u);
    EXPECT_EQ(gdb.ask("s").rfind("T05", 0), 0u);
    EXPECT_EQ(gdb.ask("P0=63000000"), "OK");  // 99
    EXPECT_EQ(gdb.ask(std::string("z0,") + at_putint), "OK");
    gdb.send_packet("c");
    for (int i = 0; i < 600 && contents(path("rec.out")).find("Dir. de fin") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gdb.send_raw("\x03");
    EXPECT_EQ(gdb.read_packet().rfind("T02", 0), 0u);
    gdb.send_packet("k");
    EXPECT_EQ(ev40.wait_at_most(std::chrono::seconds(120)), 9) << ev40.output();
    const std::string recorded = console_of(path("rec.out"));
    EXPECT_NE(recorded.find("Vern Firmware"), std::string::npos) << "the debugger's write made nothing";
    EXPECT_NE(recorded.find("Frecuencia ......... 99 MHz"), std::string::npos) << recorded;
    EXPECT_NE(contents(log).find(" register r0 0x00000063 at "), std::string::npos) << contents(log);
    EXPECT_NE(contents(log).find(" press 5 5\n"), std::string::npos) << "monitor pen is the stylus: " << contents(log);

    ASSERT_EQ(ev40_run(kFirmware, "--replay-inputs " + log + " --snapshot-at end:" + path("rep.png"), path("rep.out"),
                       path("rep.err")),
              0)
        << contents(path("rep.err"));
    EXPECT_EQ(contents(path("rep.err")).find("warning"), std::string::npos) << contents(path("rep.err"));
    EXPECT_EQ(console_of(path("rep.out")), recorded);
    EXPECT_EQ(contents(path("rep.png")), contents(path("rec.png"))) << "the last frames differ";
}

// A write the debugger takes back by stepping backwards over it is no longer part of the run:
// the log keeps none of it.
TEST_F(DebuggerInputs, AWriteSteppedBackOverIsDropped)
{
    ev40::Board board(kFirmware);
    char at_putint[32];
    std::snprintf(at_putint, sizeof at_putint, "%x,4", board.symbol("uart0_putint"));
    const std::string log = path("inputs.log");
    ev40::testing::Child ev40({"sh", "-c",
                               "exec " + kEv40 + " run " + kFirmware + " --headless --serial none --gdb 0 --gdb-wait " +
                                   "--record-inputs " + log},
                              path("rec.err"));
    ASSERT_TRUE(ev40.wait_for_output("waiting for a debugger")) << ev40.output();
    ev40::testing::RspClient gdb(ev40::testing::gdb_port_of(ev40));
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.ask(std::string("Z0,") + at_putint), "OK");
    EXPECT_EQ(gdb.ask("c").rfind("T05", 0), 0u);
    EXPECT_EQ(gdb.ask("s").rfind("T05", 0), 0u);
    EXPECT_EQ(gdb.ask("P0=63000000"), "OK");
    EXPECT_NE(contents(log).find(" register r0 0x00000063 at "), std::string::npos) << contents(log);
    EXPECT_EQ(gdb.ask("bs").rfind("T05", 0), 0u);
    EXPECT_EQ(contents(log).find(" register r0 "), std::string::npos) << contents(log);
    gdb.send_packet("k");
    EXPECT_EQ(ev40.wait_at_most(std::chrono::seconds(120)), 9) << ev40.output();
    EXPECT_EQ(contents(log).find(" register r0 "), std::string::npos) << contents(log);
    EXPECT_NE(contents(log).find(" end"), std::string::npos) << contents(log);
}

}  // namespace
