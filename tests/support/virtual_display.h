// Xvfb for tests and benchmarks that need a display.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace ev40::testing {

// An Xvfb of our own on a display number it picks itself (-displayfd).
// Servers started together can still lose their sockets to one another, so a display that
// will not take a window is replaced by a fresh one.
class VirtualDisplay {
public:
    VirtualDisplay() { start(); }
    ~VirtualDisplay() { stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    const std::string& display() const { return display_; }
    void restart()
    {
        stop();
        start();
    }

private:
    void start()
    {
        display_.clear();
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            if (!freopen("/dev/null", "w", stderr)) _exit(126);  // it reports every display number it tries
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[16] = {};
        // Xvfb writes the number once it accepts clients; EOF means it failed to start.
        const ssize_t n = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        const std::string number = n > 0 ? std::string(buf, size_t(n - (buf[n - 1] == '\n' ? 1 : 0))) : "";
        if (!number.empty()) {
            display_ = ":" + number;
            return;
        }
        stop();
    }
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace ev40::testing
