// Xvfb for tests and benchmarks that need a display.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace ev40::testing {

// An Xvfb of our own. Left to pick its number (-displayfd alone), a server can take the number
// of one that is just exiting and then lose its socket to that one's clean-up, so each process
// takes numbers of its own, derived from its pid and never reused while it runs; a number
// another server holds makes Xvfb fail, and the next one is tried. -noreset: ev40 probes the
// display (a client that connects and leaves) before it opens its window, and a server that
// resets when its last client leaves refuses the window's connection while it does. A display
// that will not take a window can still be replaced by a fresh one.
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
    // The server goes away, as when it is killed: its clients lose their connection.
    void shut_down() { stop(); }

private:
    void start()
    {
        display_.clear();
        for (int attempt = 0; attempt < 8 && display_.empty(); ++attempt) start_on(next_number());
    }
    static int next_number()
    {
        static int taken = 0;
        constexpr int kPerProcess = 16;
        return 100 + (int(getpid()) % 3000) * kPerProcess + taken++ % kPerProcess;
    }
    void start_on(int wanted)
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            if (!freopen("/dev/null", "w", stderr)) _exit(126);  // it reports every display number it tries
            const std::string fd = std::to_string(fds[1]);
            const std::string name = ":" + std::to_string(wanted);
            execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[16] = {};
        // Xvfb writes the number once it accepts clients; EOF means it failed to start.
        const ssize_t n = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        const std::string number = n > 0 ? std::string(buf, size_t(n - (buf[n - 1] == '\n' ? 1 : 0))) : "";
        if (!number.empty() && accepts_clients(number)) {
            display_ = ":" + number;
            return;
        }
        stop();
    }
    // Xvfb names its number before a loaded machine has it serving clients: a client then fails
    // at once ("x11 not available"). Wait, bounded, until an X connection set-up on its socket
    // is answered with success (a little-endian request for protocol 11.0 with no authorisation).
    // A server that drops the connection meanwhile is a failed attempt, not a SIGPIPE.
    static bool accepts_clients(const std::string& number)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + number;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int attempt = 0; attempt < 50; ++attempt) {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0) return false;
            unsigned char status = 0;
            pollfd reply{fd, POLLIN, 0};
            const bool served = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                                send(fd, setup, sizeof setup, MSG_NOSIGNAL) == ssize_t(sizeof setup) && poll(&reply, 1, 1000) == 1 &&
                                read(fd, &status, 1) == 1 && status == 1;
            close(fd);
            if (served) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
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
