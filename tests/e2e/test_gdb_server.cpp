// The server over a real socket, driven by a bare protocol client: Ctrl-C while running,
// a second client refused, malformed input and a vanishing client survived, kill and detach.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debug/gdb_server.h"
#include "debug/rsp_packet.h"
#include "harness/firmware_test.h"
#include "../support/rsp_client.h"

namespace ev40 {
namespace {

using RawClient = testing::RspClient;

// The server runs on its own thread while the test body plays the debugger over a socket. start()
// comes first, as port() and finish() both need what it creates, and finish() joins the thread
// before the test ends. result_ needs no lock because it is read after the join, whereas log_ is
// shared while both threads run and is touched under log_mutex_.
class GdbServerTest : public FirmwareTest {
protected:
    void start(bool wait, double seconds)
    {
        // The tests connect to whatever port() reports, so no port number is fixed here.
        server_ = std::make_unique<GdbServer>(board, history_, GdbServerOptions{0, wait},
                                              [this](const std::string& line) {
                                                  std::lock_guard<std::mutex> lock(log_mutex_);
                                                  log_.push_back(line);
                                              });
        thread_ = std::thread([this, seconds] { result_ = server_->run(RunLimits{seconds}); });
    }
    RunResult finish()
    {
        thread_.join();
        return result_;
    }
    bool logged(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(log_mutex_);
        for (const std::string& line : log_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    uint16_t port() const { return server_->port(); }

    // Declared before server_, which is given it, so it is built earlier and destroyed later than
    // the server.
    Timeline history_{board};
    std::unique_ptr<GdbServer> server_;
    std::thread thread_;
    // Starts as an outcome that no test here expects, so a run that never stored its result cannot
    // pass.
    RunResult result_{Outcome::EmulatorError, "", 0};
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

TEST_F(GdbServerTest, InterruptWhileRunningThenKill)
{
    start(true, 60);
    RawClient gdb(port());
    ASSERT_TRUE(gdb.connected());
    EXPECT_NE(gdb.ask("qSupported:swbreak+").find("PacketSize="), std::string::npos);
    EXPECT_EQ(gdb.ask("?"), "T05thread:1;");
    // Register numbers are hex: 0f is 15, the program counter.
    EXPECT_EQ(gdb.ask("p0f"), rsp::register_hex(0x0c100000)) << "halted at main";
    gdb.send_packet("c");
    // The interrupt is the bare byte 0x03 without packet framing, hence send_raw(). The stop it
    // causes is reported as signal 2, SIGINT.
    gdb.send_raw("\x03");
    EXPECT_EQ(gdb.read_packet(), "T02thread:1;");
    EXPECT_EQ(gdb.ask("g").size(), 17u * 8) << "halted again, and answering";
    gdb.send_packet("k");
    const RunResult r = finish();
    EXPECT_EQ(r.outcome, Outcome::Killed) << r.message;
    EXPECT_EQ(r.exit_code(), 9);
    EXPECT_TRUE(gdb.sees_hang_up());
}

TEST_F(GdbServerTest, SecondClientIsRefusedAndTheFirstDetaches)
{
    // The limit is short because after the detach nothing else ends this run.
    start(true, 0.2);
    RawClient first(port());
    ASSERT_TRUE(first.connected());
    EXPECT_EQ(first.ask("?"), "T05thread:1;");
    {
        RawClient second(port());
        ASSERT_TRUE(second.connected()) << "the listener takes it, then closes it";
        EXPECT_EQ(second.read_packet(), "<closed>");
    }
    EXPECT_EQ(first.ask("QStartNoAckMode"), "OK");
    // Four bytes come back as two hex digits each.
    EXPECT_EQ(first.ask("mc100000,4").size(), 8u) << "the first one is still served";
    EXPECT_EQ(first.ask("D"), "OK");
    const RunResult r = finish();
    EXPECT_EQ(r.outcome, Outcome::Timeout) << "the firmware ran on after the detach: " << r.message;
    EXPECT_TRUE(logged("second debugger refused"));
    EXPECT_TRUE(logged("debugger detached"));
}

TEST_F(GdbServerTest, MalformedInputAndAVanishingClientDoNotStopTheRun)
{
    start(true, 0.2);
    {
        RawClient gdb(port());
        ASSERT_TRUE(gdb.connected());
        gdb.send_raw("$m#00");  // bad checksum: the server asks again with '-'
        // The length is given because the text begins with a NUL, at which a plain C string would
        // end: 2 bytes, a space, 7 letters, a space and 1 byte make 12.
        gdb.send_raw(std::string("\0\xff garbage \x7f", 12));
        EXPECT_EQ(gdb.ask("m"), "E01");
        // Left in on purpose: the next client's run would stop here if the breakpoint outlived its
        // owner.
        EXPECT_EQ(gdb.ask("Z0,c100010,4"), "OK");
        gdb.send_raw("$mc1000");  // cut off mid-packet
    }
    // It went before continuing: the board waits at main for the next one.
    while (!logged("debugger disconnected")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(logged("debugger disconnected; the board stays halted at main"));
    RawClient next(port());
    ASSERT_TRUE(next.connected());
    EXPECT_EQ(next.ask("?"), "T05thread:1;");
    EXPECT_EQ(next.ask("p0f"), rsp::register_hex(0x0c100000)) << "still at main";
    // The first one's breakpoint went with it: the run goes on to its time limit.
    EXPECT_EQ(next.ask("c"), "T0ethread:1;");
    // The time limit was already reported as signal 0x0e, which is 14, so nothing is left to ask
    // before joining.
    next.close_now();
    const RunResult r = finish();
    EXPECT_EQ(r.outcome, Outcome::Timeout) << r.message;
}

TEST_F(GdbServerTest, AClientAttachesToARunningBoard)
{
    // With wait false the board runs without a debugger, so the connection itself has to halt it.
    start(false, 0.5);
    RawClient gdb(port());
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.ask("?"), "T05thread:1;") << "halted on attach";
    const uint64_t halted = board.clock().cycles();
    EXPECT_EQ(gdb.ask("g").size(), 17u * 8);
    EXPECT_EQ(board.clock().cycles(), halted) << "time stands still while halted";
    gdb.send_packet("c");
    // The time limit ends the run; the debugger learns that the program has stopped for good.
    EXPECT_EQ(gdb.read_packet(), "T0ethread:1;");
    // Once the limit has passed, a further continue cannot run anything and is answered as a
    // termination by signal 14.
    EXPECT_EQ(gdb.ask("c"), "X0e");
    gdb.close_now();
    EXPECT_EQ(finish().outcome, Outcome::Timeout);
}

}  // namespace
}  // namespace ev40
