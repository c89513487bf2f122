// The debugger's transport: a TCP listener on the loopback interface only, and the one
// connection it serves. Sockets are non-blocking; waits go through wait_readable().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ev40 {

class TcpStream {
public:
    explicit TcpStream(int fd) : fd_(fd) {}
    ~TcpStream();
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // What has arrived, without waiting; false once the peer has closed or the link failed.
    bool receive(std::string& out);
    // Everything or nothing; false if the peer has gone.
    bool send(std::string_view bytes);
    int fd() const { return fd_; }

private:
    int fd_;
};

class TcpListener {
public:
    // Port 0 takes any free port. Throws std::runtime_error if the port cannot be had.
    explicit TcpListener(uint16_t port);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    // A waiting connection, or -1.
    int accept_one();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Waits until one of the descriptors can be read (fd -1 is ignored), a signal arrives or
// `timeout_ms` (-1: none) has passed; true for each ready one.
void wait_readable(int a, bool& a_ready, int b, bool& b_ready, int timeout_ms = -1);

}  // namespace ev40
