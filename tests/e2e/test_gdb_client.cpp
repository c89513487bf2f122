// gdb-multiarch, the debugger a board owner uses, against `ev40 run --gdb PORT --gdb-wait`:
// breakpoints, steps, registers by name, memory, watchpoints, monitor commands and detach.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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
    // A loaded machine can delay a reply past GDB's default 2 s; a retransmission would then
    // pair each later reply with the wrong request.
    std::vector<std::string> argv = {"gdb-multiarch", "-batch", "-nx", "-ex", "set architecture arm",
                                     "-ex", "set remotetimeout 60", "-ex",
                                     "target remote 127.0.0.1:" + std::to_string(port)};
    for (const std::string& c : commands) {
        argv.push_back("-ex");
        argv.push_back(c);
    }
    argv.push_back(firmware_elf_path());
    return argv;
}

// The line that starts with `start`, or "".
std::string line_starting(const std::string& text, const std::string& start)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0) return line;
    return "";
}

// "=> 0x... <FUNCTION+4>" or, demangled with its parameters, "<FUNCTION(...)+4>".
bool stepped_to_second_instruction(const std::string& out, const std::string& function)
{
    const std::string line = line_starting(out, "=> 0x");
    return line.find("<" + function) != std::string::npos && line.find("+4>") != std::string::npos;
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
    EXPECT_TRUE(stepped_to_second_instruction(out, "lcd_init")) << "stepi moved one instruction: " << out;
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

// The stylus that passes the calibration marks and the title page, then, once the show has
// begun, opens the menu and chooses "SALIR" so that main returns.
const char kSlideshowScript[] =
    "wait-idle\n"
    "tap 1 1\n"
    "wait-idle\n"
    "tap 318 238\n"
    "wait-idle\n"
    "tap 160 120\n"
    "wait-idle\n"
    "tap 160 120\n"
    "wait 8000\n"
    "tap 160 120\n"
    "wait-idle\n"
    "tap 50 200\n";

TEST(GdbClient, PhotoBlitInTheSlideshow)
{
    // The debugged run has to play a stylus script, or the firmware never leaves the
    // calibration dialogue.
    if (!ev40_has_option("--script"))
        GTEST_SKIP() << "ev40 run has no --script option: no stylus to pass the calibration and title page";
    const std::string dir = ::testing::TempDir();
    const std::string script = dir + "gdb_slideshow.script";
    std::ofstream(script) << kSlideshowScript;
    const uint16_t port = free_port();
    Child ev40({kEv40, "run", firmware_elf_path(), "--gdb", std::to_string(port), "--gdb-wait", "--headless",
                "--script", script, "--serial", "none", "--timeout", "120"},
               dir + "gdb_slideshow_ev40.txt");
    Child gdb(gdb_batch(port, {"break lcd_putPhoto", "continue", "print/x $r0", "stepi", "x/i $pc",
                               "print/x lcd_buffer[0]@8", "delete", "watch lcd_buffer", "continue", "delete",
                               "detach"}),
              dir + "gdb_slideshow_gdb.txt");
    EXPECT_EQ(gdb.wait(), 0);
    const std::string out = gdb.output();
    EXPECT_NE(out.find("Breakpoint 1, lcd_putPhoto"), std::string::npos) << out;
    const std::string r0 = line_starting(out, "$1 = 0x");
    ASSERT_FALSE(r0.empty()) << out;
    const uint32_t photo = uint32_t(std::stoul(r0.substr(5), nullptr, 16));
    EXPECT_GE(photo, 0x0c000000u) << "the photo lies in SDRAM";
    EXPECT_LE(photo + 38400u, 0x0c800000u);
    EXPECT_TRUE(stepped_to_second_instruction(out, "lcd_putPhoto")) << out;
    EXPECT_NE(out.find("Hardware watchpoint 2: lcd_buffer"), std::string::npos) << out;
    EXPECT_NE(out.find("detached"), std::string::npos) << out;
    // The script goes on to "SALIR": main returns and the run ends normally.
    EXPECT_EQ(ev40.wait(), 0) << ev40.output();
}

}  // namespace
}  // namespace ev40
