/*
 * Runs a libwebsockets context and turns its callbacks into calls on the Handler. A page request
 * goes through http(), which sends the headers, then http_body(), called back until the body is
 * out. A WebSocket passes refuse_handshake(), gets an id, and from then on is served by receive()
 * and writeable(). Sending is pulled, not pushed: wake() only asks for a writeable callback, and
 * the message is fetched from the handler when that comes. Connections are serviced on the thread
 * that calls service(), so the state in Impl has no lock.
 */
#include "front/serve/web_server.h"

#include <libwebsockets.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace ev40 {

namespace {
constexpr const char* kProtocol = "ev40";
constexpr const char* kSocketPath = "/ws";
constexpr size_t kHttpChunk = 16 * 1024;
// The page takes its script and style from this server only, and talks to it alone.
constexpr const char* kSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
// Each round of the run's loop services the sockets a few times, so that a viewer with
// several messages waiting (status, console, a frame) gets them in one round.
constexpr int kServiceRounds = 8;

// What lws keeps per connection (plain data, zeroed by lws).
struct SessionData {
    // Set once a WebSocket is established. Ids start at 1, so the zero lws leaves here matches no
    // entry in connections.
    uint64_t id;
    const WebPage* page;  // HTTP: the page being sent
    size_t sent;
};

// The value of a request header, or "" when it is absent, longer than 4096 bytes or cannot be
// copied; callers cannot tell these cases apart.
std::string header(lws* wsi, lws_token_indexes token)
{
    const int length = lws_hdr_total_length(wsi, token);
    if (length <= 0 || length > 4096) return "";
    // One byte more than the value, because lws_hdr_copy also writes a terminating NUL; the resize
    // below drops it again.
    std::string out(size_t(length) + 1, '\0');
    if (lws_hdr_copy(wsi, out.data(), length + 1, token) < 0) return "";
    out.resize(size_t(length));
    return out;
}

std::string peer(lws* wsi)
{
    char name[64] = "?";
    lws_get_peer_simple(wsi, name, sizeof name);
    return name;
}
}  // namespace

struct WebServer::Impl {
    ServedAddress address;
    std::vector<WebPage> pages;
    Handler& handler;
    Log log;
    lws_context* context = nullptr;
    lws_vhost* vhost = nullptr;
    // Kept in Impl because lws goes on using the array while the context lives. The second entry
    // stays zeroed and ends the list.
    lws_protocols protocols[2]{};
    struct Connection {
        lws* wsi = nullptr;
        std::string message;  // the message coming in, fragment by fragment
        bool binary = false;
    };
    // Established WebSockets only; page requests have no entry. Entries go at LWS_CALLBACK_CLOSED,
    // so a wsi found here still belongs to an open connection.
    std::map<uint64_t, Connection> connections;
    uint64_t next_id = 1;
    uint64_t activity = 0;  // callbacks so far, to see whether a round of service did anything
    bool closing = false;

    Impl(const ServedAddress& a, std::vector<WebPage> p, Handler& h, Log l)
        : address(a), pages(std::move(p)), handler(h), log(std::move(l)) {}

    static int callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);
    int http(lws* wsi, SessionData* s, const char* uri);
    int http_body(lws* wsi, SessionData* s);
    int receive(lws* wsi, SessionData* s, const char* in, size_t len);
    int writeable(lws* wsi, SessionData* s);
    bool refuse_handshake(lws* wsi);
};

int WebServer::Impl::callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len)
{
    auto* self = static_cast<Impl*>(lws_context_user(lws_get_context(wsi)));
    auto* s = static_cast<SessionData*>(user);
    // While the context is being destroyed, everything falls through to lws's default handling, so
    // neither the handler nor the map is touched.
    if (!self || self->closing) return lws_callback_http_dummy(wsi, reason, user, in, len);
    ++self->activity;
    switch (reason) {
    case LWS_CALLBACK_HTTP: return self->http(wsi, s, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_WRITEABLE: return self->http_body(wsi, s);
    // A nonzero return ends the handshake before LWS_CALLBACK_ESTABLISHED, so a refused client
    // gets no id and the handler does not hear of it.
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: return self->refuse_handshake(wsi) ? 1 : 0;
    case LWS_CALLBACK_ESTABLISHED:
        s->id = self->next_id++;
        self->connections[s->id].wsi = wsi;
        self->log("viewer " + std::to_string(s->id) + " connected from " + peer(wsi));
        self->handler.opened(s->id);
        // Asks for a first writeable callback, so that whatever opened() queued goes out without a
        // wake().
        lws_callback_on_writable(wsi);
        return 0;
    case LWS_CALLBACK_RECEIVE: return self->receive(wsi, s, static_cast<const char*>(in), len);
    case LWS_CALLBACK_SERVER_WRITEABLE: return self->writeable(wsi, s);
    case LWS_CALLBACK_CLOSED:
        // The erase decides whether closed() is called, so the handler hears it once, and only for
        // an id it was given through opened().
        if (self->connections.erase(s->id)) {
            self->log("viewer " + std::to_string(s->id) + " left");
            self->handler.closed(s->id);
        }
        return 0;
    default: return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
}

bool WebServer::Impl::refuse_handshake(lws* wsi)
{
    std::string why;
    // The path is tested first, and the origin only when the path is right. A path that header()
    // cannot return comes back as "" and is refused here too.
    if (header(wsi, WSI_TOKEN_GET_URI) != kSocketPath) why = "a WebSocket at \"" + header(wsi, WSI_TOKEN_GET_URI) + "\", not at /ws";
    else why = origin_problem(header(wsi, WSI_TOKEN_HOST), header(wsi, WSI_TOKEN_ORIGIN), address);
    if (why.empty()) return false;
    log("refused a WebSocket from " + peer(wsi) + ": " + why);
    return true;
}

int WebServer::Impl::http(lws* wsi, SessionData* s, const char* uri)
{
    // lws files the path under the GET token only for a GET, so without it the request used
    // another method and is answered 405.
    if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0) {
        if (lws_return_http_status(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr)) return -1;
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    }
    const WebPage* page = nullptr;
    // Paths must match exactly. The pointer kept in the session stays valid because pages is not
    // changed after construction.
    for (const WebPage& p : pages)
        if (p.path == uri) page = &p;
    if (!page) {
        if (lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr)) return -1;
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    }
    // lws needs LWS_PRE writable bytes in front of what it sends, so the headers start that far
    // into the buffer.
    unsigned char buf[LWS_PRE + 2048];
    unsigned char *start = buf + LWS_PRE, *p = start, *end = buf + sizeof buf - 1;
    auto add = [&](const char* name, const char* value) {
        return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                           reinterpret_cast<const unsigned char*>(value), int(std::strlen(value)), &p, end);
    };
    // Each call moves p forward and returns nonzero when the headers no longer fit before end. The
    // chain stops at the first failure, and returning 1 closes the connection.
    if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, page->content_type.c_str(), page->body.size(), &p, end) ||
        add("content-security-policy:", kSecurityPolicy) || add("x-content-type-options:", "nosniff") ||
        add("cache-control:", "no-store") || add("referrer-policy:", "no-referrer") ||
        lws_finalize_write_http_header(wsi, start, &p, end))
        return 1;
    s->page = page;
    s->sent = 0;
    // The body is not written here: http_body() sends it from the writeable callbacks, so a slow
    // client does not hold up the others.
    lws_callback_on_writable(wsi);
    return 0;
}

int WebServer::Impl::http_body(lws* wsi, SessionData* s)
{
    // No page is under way, either because none was asked for or because the last one is finished.
    if (!s || !s->page) return 0;
    const std::string_view body = s->page->body;
    // A body of 40000 bytes goes out as 16384, 16384 and 7232, one piece per writeable callback.
    const size_t n = std::min(kHttpChunk, body.size() - s->sent);
    std::vector<unsigned char> buf(LWS_PRE + n);
    std::memcpy(buf.data() + LWS_PRE, body.data() + s->sent, n);
    const bool last = s->sent + n == body.size();
    if (lws_write(wsi, buf.data() + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) != int(n)) return 1;
    s->sent += n;
    if (!last) {
        lws_callback_on_writable(wsi);
        return 0;
    }
    // Cleared before the transaction completes, since a kept-alive connection can ask for another
    // page on the same session data. A nonzero result from lws means the connection has to close.
    s->page = nullptr;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

int WebServer::Impl::receive(lws* wsi, SessionData* s, const char* in, size_t len)
{
    auto found = connections.find(s->id);
    if (found == connections.end()) return -1;
    Connection& c = found->second;
    if (lws_is_first_fragment(wsi)) {
        c.message.clear();
        c.binary = lws_frame_is_binary(wsi) != 0;
    }
    // Asked again for each piece that arrives, so a changed answer from the handler applies even
    // in the middle of a message.
    const size_t limit = handler.message_limit(s->id, c.binary);
    std::string why;
    // Checked before appending, so the buffer does not grow past the limit. With a limit of 4096
    // and 4000 bytes held, 96 more are taken and 97 close the connection.
    if (c.message.size() + len > limit) {
        why = limit == 0 ? std::string(c.binary ? "a binary" : "a text") + " message, which this viewer may not send"
                         : "a message of more than " + std::to_string(limit) + " bytes";
        log("closed viewer " + std::to_string(s->id) + ": " + why);
        // A WebSocket control frame carries at most 125 bytes, two of them the status code, which
        // leaves 123 for the reason.
        lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, reinterpret_cast<unsigned char*>(why.data()),
                         std::min<size_t>(why.size(), 123));
        return -1;
    }
    c.message.append(in, len);
    // lws may hand over one frame in several pieces, so the message is whole only when this is the
    // final fragment and none of its payload is still to come.
    if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0) return 0;
    // Moved out and cleared before the handler runs, so the connection is ready for its next
    // message whatever the handler answers.
    const std::string message = std::move(c.message);
    c.message.clear();
    why = handler.received(s->id, c.binary, message);
    if (why.empty()) return 0;
    log("closed viewer " + std::to_string(s->id) + ": " + why);
    lws_close_reason(wsi, LWS_CLOSE_STATUS_POLICY_VIOLATION, reinterpret_cast<unsigned char*>(why.data()),
                     std::min<size_t>(why.size(), 123));
    return -1;
}

// Writes at most one message per callback, then asks for another callback. When the handler has
// nothing, the chain stops until wake() starts it again.
int WebServer::Impl::writeable(lws* wsi, SessionData* s)
{
    if (!connections.count(s->id)) return -1;
    std::optional<Outgoing> out = handler.next_message(s->id);
    if (!out) return 0;
    std::vector<unsigned char> buf(LWS_PRE + out->bytes.size());
    std::memcpy(buf.data() + LWS_PRE, out->bytes.data(), out->bytes.size());
    const int n = lws_write(wsi, buf.data() + LWS_PRE, out->bytes.size(), out->binary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT);
    if (n < int(out->bytes.size())) return -1;
    // Reached only after lws accepted the whole message; on a failed write the connection closes
    // and the handler gets closed() without sent().
    handler.sent(s->id);
    lws_callback_on_writable(wsi);  // the next, if there is one
    return 0;
}

WebServer::WebServer(const ServedAddress& address, std::vector<WebPage> pages, Handler& handler, Log log)
    : impl_(std::make_unique<Impl>(address, std::move(pages), handler, std::move(log)))
{
    Impl& s = *impl_;
    // This setting is global to the process: only errors are printed, with the newline lws puts at
    // their end removed.
    lws_set_log_level(LLL_ERR, [](int, const char* line) {
        std::string text(line);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        std::fprintf(stderr, "ev40: serve: %s\n", text.c_str());
    });
    s.protocols[0] = {kProtocol, &Impl::callback, sizeof(SessionData), 64 * 1024, 0, nullptr, 0};
    lws_context_creation_info info{};
    info.port = address.port;
    // A null interface makes lws listen on all of them.
    info.iface = is_unspecified(address.bind) ? nullptr : address.bind.c_str();
    info.protocols = s.protocols;
    info.user = &s;
    info.server_string = "ev40";
    info.options = LWS_SERVER_OPTION_VALIDATE_UTF8;
    if (address.bind.find(':') == std::string::npos) info.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
    s.context = lws_create_context(&info);
    if (!s.context) throw WebServerError("cannot serve on " + address.bind + " port " + std::to_string(address.port));
    s.vhost = lws_get_vhost_by_name(s.context, "default");
    // A context can exist without a listening socket, so the port is checked as well. The
    // destructor does not run when a constructor throws, hence the explicit destroy.
    if (!s.vhost || lws_get_vhost_listen_port(s.vhost) <= 0) {
        lws_context_destroy(s.context);
        throw WebServerError("cannot listen on " + address.bind + " port " + std::to_string(address.port) +
                             " (in use, or an address this machine does not have)");
    }
    // Port 0 in the options becomes the port really bound, which url() shows and the origin check
    // compares against.
    s.address.port = uint16_t(lws_get_vhost_listen_port(s.vhost));
}

WebServer::~WebServer()
{
    impl_->closing = true;  // the connections' last callbacks reach no handler
    // Impl is released only after this body, so the protocols and pages outlive the context that
    // refers to them.
    lws_context_destroy(impl_->context);
}

uint16_t WebServer::port() const { return impl_->address.port; }

std::string WebServer::url() const
{
    std::string host = impl_->address.bind;
    if (is_unspecified(host)) host = host.find(':') == std::string::npos ? "127.0.0.1" : "::1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(impl_->address.port) + "/";
}

void WebServer::service()
{
    for (int round = 0; round < kServiceRounds; ++round) {
        const uint64_t before = impl_->activity;
        // The negative timeout makes lws poll without waiting. Rounds go on while callbacks still
        // arrive, up to kServiceRounds, so a busy viewer cannot keep the board from advancing.
        if (lws_service(impl_->context, -1) < 0) return;
        if (impl_->activity == before) return;
    }
}

void WebServer::wake(ConnectionId id)
{
    // An id whose connection has already closed is ignored.
    const auto found = impl_->connections.find(id);
    if (found != impl_->connections.end()) lws_callback_on_writable(found->second.wsi);
}

size_t WebServer::connections() const { return impl_->connections.size(); }

}  // namespace ev40
