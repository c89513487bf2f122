// UART0 on a pseudo-terminal with socat as the terminal program at the far end: the banner
// reaches socat, and a line typed into socat reaches UART0's receive FIFO, as an input the run
// records.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "board/board.h"
#include "chip_addresses.h"
#include "devices/uart.h"
#include "front/recording/input_log.h"
#include "front/run/run_context.h"

namespace ev40 {
namespace {

const std::string kFirmware = std::string(EV40_BINARY_DIR) + "/firmware/varn.elf";
constexpr uint32_t kUrxh0 = chip_addresses::URXH0;
constexpr uint64_t kMsPs = Clock::kPicosPerSecond / 1000;

// socat between a pair of pipes of ours and the pty: what we write is typed, what the board
// sends comes back to us.
class Socat {
public:
    explicit Socat(const std::string& pty)
    {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            close(to_child[1]);
            close(from_child[0]);
            const std::string far_end = pty + ",raw,echo=0";
            execlp("socat", "socat", "-", far_end.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        in_ = to_child[1];
        out_ = from_child[0];
        fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    }
    ~Socat()
    {
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    void type(const std::string& text) { ASSERT_EQ(write(in_, text.data(), text.size()), ssize_t(text.size())); }
    // Whatever socat has passed on so far, waiting up to `ms` for something to come.
    std::string take(int ms)
    {
        pollfd p{out_, POLLIN, 0};
        std::string got;
        if (poll(&p, 1, ms) <= 0) return got;
        char buf[512];
        ssize_t n;
        while ((n = read(out_, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
        return got;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

TEST(PtySerial, SocatSeesTheBannerAndTypesIntoUart0)
{
    RunSetup setup;
    setup.serial = Serial::Pty;
    setup.record_inputs = ::testing::TempDir() + "ev40_pty_" + std::to_string(getpid()) + ".log";
    RunContext context(std::make_unique<Board>(kFirmware), setup);
    ASSERT_NE(context.pty(), nullptr);
    ASSERT_EQ(context.pty()->path().rfind("/dev/pts/", 0), 0u) << context.pty()->path();
    Socat socat(context.pty()->path());
    ASSERT_TRUE(socat.started());

    // The board runs until its banner is out and the touch calibration waits.
    Session& session = context.session();
    session.idle().restart();
    while (!session.idle().idle() && session.now_ps() < 20'000 * kMsPs) context.tick(UINT64_MAX);
    ASSERT_TRUE(session.idle().idle());
    const std::string banner = context.board().console();
    ASSERT_NE(banner.find("Embest S3CEV40"), std::string::npos) << banner;

    // Bounded by rounds, not by a clock: socat passes bytes on as soon as they are there.
    std::string seen;
    for (int round = 0; round < 500 && seen.size() < banner.size(); ++round) seen += socat.take(10);
    EXPECT_EQ(seen, banner);

    socat.type("hola\n");
    Uart& uart = context.board().devices().uart0();
    for (int round = 0; round < 500 && uart.receive_fifo_count() < 5; ++round) {
        const uint64_t until = session.now_ps() + kMsPs;
        while (session.now_ps() < until) context.tick(until);
        pollfd typed{context.pty()->descriptor(), POLLIN, 0};
        if (uart.receive_fifo_count() < 5) poll(&typed, 1, 10);
    }
    ASSERT_EQ(uart.receive_fifo_count(), 5u);
    std::string received;
    for (int i = 0; i < 5; ++i) received.push_back(char(context.board().bus().cpu_read(kUrxh0, 1)));
    EXPECT_EQ(received, "hola\n");

    // What came in on the pty is an input of the run, recorded at the cycle it entered.
    context.finish();
    std::string recorded;
    for (const InputEvent& e : load_input_log(setup.record_inputs).events)
        if (e.kind == InputEvent::Kind::Serial) recorded += e.bytes;
    std::remove(setup.record_inputs.c_str());
    EXPECT_EQ(recorded, "hola\n");
}

}  // namespace
}  // namespace ev40
