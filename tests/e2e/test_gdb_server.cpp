// The server over a real socket, driven by a bare protocol client: Ctrl-C while running,
// a second client refused, malformed input and a vanishing client survived, kill and detach.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debug/gdb_server.h"
#include "debug/rsp_packet.h"
#include "harness/firmware_test.h"

namespace ev40 {
namespace {

class RawClient {
public:
    explicit RawClient(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close_now(); }
    bool connected() const { return connected_; }
    void send_raw(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    void send_packet(const std::string& payload) { send_raw(rsp::frame(payload)); }
    // The next packet's payload; "<closed>" if the server hung up first.
    std::string read_packet()
    {
        for (;;) {
            const size_t start = buffer_.find('$');
            const size_t hash = start == std::string::npos ? std::string::npos : buffer_.find('#', start);
            if (hash != std::string::npos && buffer_.size() >= hash + 3) {
                const std::string payload = buffer_.substr(start + 1, hash - start - 1);
                buffer_.erase(0, hash + 3);
                return payload;
            }
            if (!fill()) return "<closed>";
        }
    }
    std::string ask(const std::string& payload)
    {
        send_packet(payload);
        return read_packet();
    }
    // True once the server has closed the connection.
    bool sees_hang_up()
    {
        while (fill()) {}
        return true;
    }
    void close_now()
    {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    bool fill()
    {
        char chunk[4096];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, size_t(n));
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

class GdbServerTest : public FirmwareTest {
protected:
    void start(bool wait, double seconds)
    {
        server_ = std::make_unique<GdbServer>(board, GdbServerOptions{0, wait}, [this](const std::string& line) {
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

    std::unique_ptr<GdbServer> server_;
    std::thread thread_;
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
    EXPECT_EQ(gdb.ask("p0f"), rsp::register_hex(0x0c100000)) << "halted at main";
    gdb.send_packet("c");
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
        gdb.send_raw(std::string("\0\xff garbage \x7f", 12));
        EXPECT_EQ(gdb.ask("m"), "E01");
        EXPECT_EQ(gdb.ask("Z0,c100010,4"), "OK");
        gdb.send_raw("$mc1000");  // cut off mid-packet
    }
    const RunResult r = finish();
    EXPECT_EQ(r.outcome, Outcome::Timeout) << r.message;
    EXPECT_TRUE(logged("debugger disconnected"));
    EXPECT_EQ(board.cpu().debug_event(), Cpu::DebugEvent::None) << "its breakpoint went with it";
}

TEST_F(GdbServerTest, AClientAttachesToARunningBoard)
{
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
    EXPECT_EQ(gdb.ask("c"), "X0e");
    gdb.close_now();
    EXPECT_EQ(finish().outcome, Outcome::Timeout);
}

}  // namespace
}  // namespace ev40
