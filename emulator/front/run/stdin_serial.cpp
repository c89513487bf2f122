#include "front/run/stdin_serial.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ev40 {

std::string StdinSerial::take(size_t room)
{
    if (ended_ || room == 0) return "";
    const auto now = std::chrono::steady_clock::now();
    if (now < next_look_) return "";
    next_look_ = now + std::chrono::milliseconds(1);
    // poll() first: standard input is shared with the shell, which must not find it
    // switched to non-blocking mode afterwards.
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return "";
    if (!(p.revents & (POLLIN | POLLHUP))) {
        ended_ = (p.revents & (POLLERR | POLLNVAL)) != 0;  // closed, or no input at all
        return "";
    }
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, std::min(room, sizeof buf));
    if (n > 0) return std::string(buf, size_t(n));
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) ended_ = true;
    return "";
}

}  // namespace ev40
