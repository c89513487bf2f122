// A program run in the background as a user would start it, with standard output and error
// in one file, for tests that talk to it while it runs (a debugger, a signal).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ev40::testing {

class Child {
public:
    // argv[0] is looked up in PATH; `env` entries ("NAME=VALUE") are added to the environment.
    Child(const std::vector<std::string>& argv, const std::string& output, const std::vector<std::string>& env = {})
        : output_(output)
    {
        // Emptied before the child starts, so that nothing of an earlier run is read as its.
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            signal(SIGINT, SIG_DFL);  // as a program in the foreground takes Ctrl-C, even from a background runner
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
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits for the exit; the exit status, or -1 if it ended by a signal.
    int wait()
    {
        if (!reaped_) {
            int status = 0;
            waitpid(pid_, &status, 0);
            reap(status);
        }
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
        int status = 0;
        if (!reaped_ && waitpid(pid_, &status, WNOHANG) == pid_) reap(status);
        return reaped_;
    }
    // The signal that ended it, 0 if it exited.
    int end_signal() const { return signal_; }
    void send_signal(int number) { kill(pid_, number); }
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
    void reap(int status)
    {
        reaped_ = true;
        signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int exit_status_ = -1;
    int signal_ = 0;
    std::string output_;
};

}  // namespace ev40::testing
