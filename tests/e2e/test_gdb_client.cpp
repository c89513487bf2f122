// gdb-multiarch, the debugger a board owner uses, against `ev40 run --gdb PORT --gdb-wait`:
// breakpoints, steps, registers by name, memory, watchpoints, monitor commands and detach.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness/firmware_test.h"

namespace ev40 {
namespace {

const std::string kEv40 = std::string(EV40_BINARY_DIR) + "/emulator/ev40";

// A port nothing listens on just now.
uint16_t free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A child process with standard output and error in one file.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& output) : output_(output)
    {
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    // Waits for the exit; the exit status, or -1 if killed by a signal.
    int wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output() const
    {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    pid_t pid_ = -1;
    std::string output_;
};

std::vector<std::string> gdb_batch(uint16_t port, const std::vector<std::string>& commands)
{
    std::vector<std::string> argv = {"gdb-multiarch", "-batch", "-nx", "-ex", "set architecture arm", "-ex",
                                     "target remote 127.0.0.1:" + std::to_string(port)};
    for (const std::string& c : commands) {
        argv.push_back("-ex");
        argv.push_back(c);
    }
    argv.push_back(firmware_elf_path());
    return argv;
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
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(=> 0x[0-9a-f]+ <lcd_init(\(\))?\+4>)")))
        << "stepi moved one instruction: " << out;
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

TEST(GdbClient, PhotoBlitInTheSlideshow)
{
    if (!ev40_has_option("--script"))
        GTEST_SKIP() << "ev40 run has no --script option yet: no stylus to pass the calibration and title page";
    GTEST_SKIP() << "stylus script for the title page not written yet";
}

}  // namespace
}  // namespace ev40
