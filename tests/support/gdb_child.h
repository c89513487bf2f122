// `ev40 run --gdb` and gdb-multiarch as child processes, as a board owner runs them: each
// with its standard output and error in one file, and its peak memory once it has ended. A
// test may wait for what one prints, signal it, and bound its wait for the end.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ev40::testing {

// A port nothing listens on just now.
inline uint16_t free_port()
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
    // `environment`: NAME=VALUE settings of the child's own; `directory`: its working directory.
    Child(const std::vector<std::string>& argv, const std::string& output,
          const std::vector<std::string>& environment = {}, const std::string& directory = "")
        : output_(output)
    {
        // Emptied before the child starts, so that nothing of an earlier run is read as its.
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
            if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
            signal(SIGINT, SIG_DFL);  // as a program in the foreground takes Ctrl-C, even from a background runner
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
        if (fd >= 0) close(fd);
    }
    ~Child()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits for the exit; the exit status, or -1 if killed by a signal.
    int wait()
    {
        if (!reaped_) reap(0);
        return exit_status_;
    }
    // As wait(), but a child still running after `limit` of host time is killed and -2
    // returned: a hang fails its test instead of stalling the suite.
    int wait_at_most(std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (exited()) return exit_status_;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        wait();
        return -2;
    }
    // Whether it has ended, without waiting.
    bool exited()
    {
        if (!reaped_) reap(WNOHANG);
        return reaped_;
    }
    // Ends a child that would run on (then wait()).
    void terminate() { kill(pid_, SIGTERM); }
    void send_signal(int number) { kill(pid_, number); }
    // The signal that ended it, 0 if it exited.
    int end_signal() const { return signal_; }
    // The peak resident set size, once wait() has returned.
    long peak_kib() const { return peak_kib_; }
    std::string output() const
    {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Waits (up to `limit`) until the output holds `text`; false if it never came, or the
    // child ended without it.
    bool wait_for_output(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (output().find(text) == std::string::npos) {
            if (exited()) return output().find(text) != std::string::npos;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    void reap(int options)
    {
        int status = 0;
        rusage usage{};
        if (wait4(pid_, &status, options, &usage) != pid_) return;
        reaped_ = true;
        peak_kib_ = usage.ru_maxrss;
        signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid_ = -1;
    std::string output_;
    long peak_kib_ = 0;
    bool reaped_ = false;
    int exit_status_ = -1;
    int signal_ = 0;
};

// The port an `ev40 run --gdb 0` child said it listens on; 0 while it has not said.
inline uint16_t gdb_port_of(const Child& ev40)
{
    const std::string listening = "GDB server listening on 127.0.0.1:";
    const std::string out = ev40.output();
    const size_t at = out.find(listening);
    return at == std::string::npos ? 0 : uint16_t(std::stoi(out.substr(at + listening.size())));
}

// gdb-multiarch in batch mode on `elf`, attached to 127.0.0.1:port, running `commands`.
inline std::vector<std::string> gdb_batch(uint16_t port, const std::vector<std::string>& commands, const std::string& elf)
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
    argv.push_back(elf);
    return argv;
}

}  // namespace ev40::testing
