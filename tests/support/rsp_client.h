// A bare GDB remote-protocol client over TCP: packets out, the replies' payloads in, raw
// bytes (Ctrl-C, garbage) when a test needs them. Acknowledgements are left unread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "debug/rsp_packet.h"

namespace ev40::testing {

class RspClient {
public:
    explicit RspClient(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RspClient() { close_now(); }
    RspClient(const RspClient&) = delete;
    RspClient& operator=(const RspClient&) = delete;

    bool connected() const { return connected_; }
    void send_raw(const std::string& bytes)
    {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    void send_packet(const std::string& payload) { send_raw(rsp::frame(payload)); }
    // The next packet's payload; "<closed>" if the server hung up first.
    std::string read_packet()
    {
        for (;;) {
            const size_t start = buffer_.find('$');
            const size_t hash = start == std::string::npos ? std::string::npos : buffer_.find('#', start);
            if (hash != std::string::npos && buffer_.size() >= hash + 3) {
                const std::string payload = buffer_.substr(start + 1, hash - start - 1);
                buffer_.erase(0, hash + 3);
                return payload;
            }
            if (!fill()) return "<closed>";
        }
    }
    std::string ask(const std::string& payload)
    {
        send_packet(payload);
        return read_packet();
    }
    // A `monitor` command's output, decoded.
    std::string monitor(const std::string& command)
    {
        const std::string reply = ask("qRcmd," + rsp::to_hex(command));
        std::vector<uint8_t> bytes;
        if (!rsp::from_hex(reply, bytes)) return reply;
        return std::string(bytes.begin(), bytes.end());
    }
    // True once the server has closed the connection.
    bool sees_hang_up()
    {
        while (fill()) {}
        return true;
    }
    void close_now()
    {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    bool fill()
    {
        char chunk[4096];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, size_t(n));
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

}  // namespace ev40::testing
