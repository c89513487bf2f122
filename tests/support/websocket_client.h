// A small blocking WebSocket client (RFC 6455) for the tests and the benchmarks: the far end
// of `ev40 serve` as a page would be, and of Chromium's DevTools protocol. Frames are masked
// as a client's must be; a message is read whole across its fragments; pings are answered.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace ev40::testing {

// A TCP connection to 127.0.0.1:port, or -1.
inline int connect_loopback(uint16_t port, int receive_buffer = 0)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    // Set before connect(), since TCP settles its window scaling in the handshake; 0 leaves the
    // system's default size.
    if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    // Small frames go out at once instead of waiting for the acknowledgement of earlier data.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// send() may take only part of the bytes, so the loop goes on from where it stopped. After false,
// some of the bytes may already have gone out. MSG_NOSIGNAL turns a connection the peer has
// dropped into an error return instead of a SIGPIPE.
inline bool send_all(int fd, const std::string& bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

// An HTTP request's whole response (the server closes after it), or "" on time-out.
inline std::string http_request(uint16_t port, const std::string& request, int timeout_ms = 5000)
{
    const int fd = connect_loopback(port);
    if (fd < 0) return "";
    std::string response;
    if (send_all(fd, request)) {
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        // The time-out bounds each wait for more bytes, not the whole exchange; what arrived
        // before it runs out is still returned.
        while (poll(&p, 1, timeout_ms) == 1) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            response.append(buf, size_t(n));
        }
    }
    close(fd);
    return response;
}

// Received bytes take one path: fill() appends them to buffer_, need() repeats that until enough
// are there, read_frame() cuts one frame off the front, and receive() joins frames into a message.
// Every call blocks its caller, and nothing here locks.
class WebSocketClient {
public:
    struct Message {
        bool binary = false;
        std::string data;
    };

    // Upgrades a connection to the port at `path`; `headers` are extra request lines
    // ("Origin: ...\r\n"). nullptr when the server does not answer 101; `response` gets its
    // answer either way.
    static std::unique_ptr<WebSocketClient> open(uint16_t port, const std::string& path, const std::string& headers,
                                                 std::string* response = nullptr, int receive_buffer = 0)
    {
        const int fd = connect_loopback(port, receive_buffer);
        if (fd < 0) return nullptr;
        // From here the client owns the descriptor, so each early return below closes it through
        // the destructor.
        auto client = std::unique_ptr<WebSocketClient>(new WebSocketClient(fd));
        // Every line in `headers` must bring its own \r\n: the last \r\n added here is the blank
        // line that ends the request.
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                                    headers + "\r\n";
        if (!send_all(fd, request)) return nullptr;
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (!client->fill(5000)) break;
            head = client->buffer_;
        }
        const size_t end = head.find("\r\n\r\n");
        // If the blank line never came, end is npos and substr() hands over everything received so
        // far.
        if (response) *response = head.substr(0, end);
        if (end == std::string::npos || head.compare(0, 12, "HTTP/1.1 101") != 0) return nullptr;
        // The server's first frames can arrive together with its answer; they stay in buffer_ for
        // read_frame(), and only the head and its 4-byte blank line go.
        client->buffer_.erase(0, end + 4);
        return client;
    }
    // The page's own handshake: Host and Origin of the served address, protocol ev40.
    static std::unique_ptr<WebSocketClient> open_as_page(uint16_t port, int receive_buffer = 0)
    {
        const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\nSec-WebSocket-Protocol: ev40\r\n";
        return open(port, "/ws", origin, nullptr, receive_buffer);
    }

    ~WebSocketClient() { close(fd_); }
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    bool send_text(const std::string& text) { return send_frame(0x1, text); }
    bool send_binary(const std::string& bytes) { return send_frame(0x2, bytes); }

    // The next whole message within the time, or nullopt (then closed() tells whether the
    // server closed the connection, and close_reason() why).
    std::optional<Message> receive(int timeout_ms)
    {
        // One deadline covers the whole message, so fragments and pings on the way do not extend
        // it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        Message message;
        bool started = false;
        for (;;) {
            uint8_t opcode = 0;
            bool final = false;
            std::string payload;
            if (!read_frame(deadline, opcode, final, payload)) return std::nullopt;
            if (opcode == 0x8) {  // close
                closed_ = true;
                // The code is two bytes, high byte first: 0x03 0xe8 gives 1000. A close frame
                // without one leaves 0.
                close_code_ = payload.size() >= 2 ? uint16_t(uint8_t(payload[0]) << 8 | uint8_t(payload[1])) : 0;
                close_reason_ = payload.size() > 2 ? payload.substr(2) : "";
                return std::nullopt;
            }
            // A ping may come between the fragments of a message, so it is answered with its own
            // payload and leaves `message` and `started` alone.
            if (opcode == 0x9) {  // ping
                send_frame(0xa, payload);
                continue;
            }
            if (opcode == 0xa) continue;
            // Only the first frame tells text from binary; later fragments carry opcode 0.
            if (!started) {
                message.binary = opcode == 0x2;
                started = true;
            }
            message.data += payload;
            if (final) return message;
        }
    }
    bool closed() const { return closed_; }
    uint16_t close_code() const { return close_code_; }
    const std::string& close_reason() const { return close_reason_; }

private:
    explicit WebSocketClient(int fd) : fd_(fd) {}

    // Waits once and reads at most once. A time-out returns false with closed_ unchanged; end of
    // stream or a receive error sets it.
    bool fill(int timeout_ms)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) return false;
        char buf[65536];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(buf, size_t(n));
        return true;
    }
    // `bytes` is the total wanted in buffer_, not an addition to it. Bytes already there are
    // enough even after the deadline or a close.
    bool need(size_t bytes, std::chrono::steady_clock::time_point deadline)
    {
        while (buffer_.size() < bytes) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || closed_ || !fill(int(left.count()))) return false;
        }
        return true;
    }
    // Nothing is erased until the whole frame is in, so after a time-out the next call resumes
    // with the same bytes.
    bool read_frame(std::chrono::steady_clock::time_point deadline, uint8_t& opcode, bool& final, std::string& payload)
    {
        if (!need(2, deadline)) return false;
        const auto b0 = uint8_t(buffer_[0]), b1 = uint8_t(buffer_[1]);
        size_t header = 2;
        // Up to 125 this is the length itself; 126 and 127 say that 2 or 8 length bytes follow,
        // high byte first. 0x7e 0x01 0x00 gives a 4-byte header and a length of 256.
        uint64_t length = b1 & 0x7f;
        if (length == 126) header = 4;
        if (length == 127) header = 10;
        if (!need(header, deadline)) return false;
        if (length >= 126) {
            length = 0;
            for (size_t i = 2; i < header; ++i) length = length << 8 | uint8_t(buffer_[i]);
        }
        if (!need(header + length, deadline)) return false;
        opcode = b0 & 0x0f;
        final = (b0 & 0x80) != 0;
        payload = buffer_.substr(header, length);
        buffer_.erase(0, header + length);
        return true;
    }
    bool send_frame(uint8_t opcode, const std::string& payload)
    {
        // 0x80 marks the final frame: each message is sent unfragmented.
        std::string frame(1, char(0x80 | opcode));
        const size_t n = payload.size();
        // In the second byte 0x80 says that the payload is masked. A payload of 300 bytes is
        // announced as 0xfe 0x01 0x2c.
        if (n < 126) frame += char(0x80 | n);
        else if (n < 65536) {
            frame += char(0x80 | 126);
            frame += char(n >> 8);
            frame += char(n & 0xff);
        } else {
            frame += char(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8) frame += char(uint64_t(n) >> shift & 0xff);
        }
        // Each frame gets a new 4-byte key, sent ahead of the payload it is XORed with; the
        // receiver undoes it with the same XOR.
        uint8_t mask[4];
        for (uint8_t& m : mask) m = uint8_t(random_());
        frame.append(reinterpret_cast<const char*>(mask), 4);
        for (size_t i = 0; i < n; ++i) frame += char(uint8_t(payload[i]) ^ mask[i % 4]);
        return send_all(fd_, frame);
    }

    int fd_;
    // Received but not yet consumed; once open() has removed the head, it begins at a frame
    // boundary between calls.
    std::string buffer_;
    // Set by a close frame or by the connection ending; in the second case close_code_ stays 0.
    bool closed_ = false;
    uint16_t close_code_ = 0;
    std::string close_reason_;
    std::minstd_rand random_{std::random_device{}()};
};

}  // namespace ev40::testing
