// The HTTP and WebSocket server of `ev40 serve`, on libwebsockets: a few pages from memory at
// fixed paths and a WebSocket at /ws, all in the caller's thread, never waiting (service()
// handles what has arrived and sends what it can, then returns). A WebSocket handshake is
// taken only at /ws, with the Host and Origin of origin_check.h; a message is read whole up to
// the handler's limit and handed over, and a connection that breaks a limit or whose message
// the handler refuses is closed with the reason, which is logged. Each connection sends one
// message at a time, when its socket takes it: a viewer that stalls holds up only itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "front/serve/origin_check.h"

namespace ev40 {

class WebServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WebPage {
    std::string path;          // "/", "/page.js"
    std::string content_type;  // "text/html; charset=utf-8"
    std::string_view body;     // lives as long as the server
};

class WebServer {
public:
    using ConnectionId = uint64_t;
    struct Outgoing {
        bool binary = false;
        std::string bytes;
    };
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void opened(ConnectionId id) = 0;
        // The most a message may have (0: none of that kind may come).
        virtual size_t message_limit(ConnectionId id, bool binary) = 0;
        // A whole message; "" takes it, anything else is why the connection must close.
        virtual std::string received(ConnectionId id, bool binary, std::string_view message) = 0;
        // What to send next, if anything; then sent() once the socket has it.
        virtual std::optional<Outgoing> next_message(ConnectionId id) = 0;
        virtual void sent(ConnectionId) {}
        virtual void closed(ConnectionId id) = 0;
    };
    using Log = std::function<void(const std::string&)>;

    // Listens on address:port (port 0: one the system picks); throws WebServerError.
    WebServer(const ServedAddress& address, std::vector<WebPage> pages, Handler& handler, Log log);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    uint16_t port() const;
    // http://ADDRESS:PORT/, with an IPv6 literal in brackets.
    std::string url() const;
    void service();
    // The handler has something for this connection to send.
    void wake(ConnectionId id);
    size_t connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ev40
