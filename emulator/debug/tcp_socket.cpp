/*
 * Carries bytes between the debugger and the emulator over non-blocking sockets. TcpListener opens
 * the port, and accept_one yields a descriptor that a TcpStream can own and close. wait_readable
 * does the waiting for input; receive then drains what is there, while send waits by itself when
 * the socket is full.
 */
#include "debug/tcp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace ev40 {

namespace {
void make_non_blocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads errno, so it must run before any other call that could change it.
std::runtime_error socket_error(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}
}  // namespace

TcpStream::~TcpStream() { close(fd_); }

bool TcpStream::receive(std::string& out)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            out.append(buffer, size_t(n));
            continue;
        }
        // Bytes read before the close are already in `out`, so a false result can still come with
        // data to handle.
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

bool TcpStream::send(std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL: a debugger that went away must not take the emulator with it.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // No time limit: the wait ends when there is room or the connection breaks, and the
            // next send tells which.
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, -1);
            continue;
        }
        return false;
    }
    return true;
}

TcpListener::TcpListener(uint16_t port)
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw socket_error("socket");
    const int one = 1;
    // Lets a restarted emulator take the same port while old connections still linger in
    // TIME_WAIT.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        // The error is built before close, which may overwrite errno.
        const std::runtime_error e = socket_error("cannot listen on 127.0.0.1:" + std::to_string(port));
        close(fd_);
        throw e;
    }
    if (listen(fd_, 2) < 0) {
        const std::runtime_error e = socket_error("listen");
        close(fd_);
        throw e;
    }
    // With port 0 the system picks the number, so the real one is read back from the socket.
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    make_non_blocking(fd_);
}

TcpListener::~TcpListener()
{
    if (fd_ >= 0) close(fd_);
}

int TcpListener::accept_one()
{
    const int fd = accept(fd_, nullptr, nullptr);
    if (fd < 0) return -1;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode.
    make_non_blocking(fd);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // packets are small and answered at once
    return fd;
}

void wait_readable(int a, bool& a_ready, int b, bool& b_ready, int timeout_ms)
{
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // A signal ends the wait too: the caller looks at what it noted.
    if (poll(fds, 2, timeout_ms) <= 0) {
        a_ready = b_ready = false;
        return;
    }
    // A hang-up or error counts as ready, so that the caller reads and finds out that the peer has
    // gone.
    a_ready = a >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
    b_ready = b >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR));
}

}  // namespace ev40
