/*
 * Decides whether a WebSocket handshake may go on by checking the Host and Origin headers against
 * the served address. origin_problem splits Host into name and port, turns the name into a binary
 * address if it can, and compares that with the bind address; Origin is tested last, as text built
 * from the Host already accepted. Addresses are compared as bytes, so two spellings of one address
 * count as equal. A parse that fails gives an empty optional, which the callers turn into a
 * refusal.
 */
#include "front/serve/origin_check.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>

namespace ev40 {

namespace {

// An IP literal in its binary form: 4 bytes for IPv4, 16 for IPv6.
struct IpAddress {
    int family = 0;
    std::array<unsigned char, 16> bytes{};
    bool operator==(const IpAddress&) const = default;
};

// An IPv4 address fills 4 of the 16 bytes and leaves zeros after them; is_unspecified and == rely
// on that.
std::optional<IpAddress> parse_ip(const std::string& text)
{
    IpAddress a;
    if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) a.family = AF_INET;
    else if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) == 1) a.family = AF_INET6;
    else return std::nullopt;
    return a;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

struct HostPort {
    std::string host;  // without the brackets of an IPv6 literal
    bool bracketed = false;
    uint16_t port = 80;
};

// "name:port", "1.2.3.4:port", "[::1]:port", or without ":port" (port 80).
std::optional<HostPort> split_host(std::string_view text)
{
    HostPort out;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.host = std::string(text.substr(1, close - 1));
        out.bracketed = true;
        rest = text.substr(close + 1);
    } else {
        // An unbracketed IPv6 literal fails from here on: ::1 gives an empty host, and fe80::1
        // gives the host fe80 with the rest ::1, whose second colon is no digit.
        const size_t colon = text.find(':');
        out.host = std::string(text.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
    }
    if (out.host.empty()) return std::nullopt;
    if (rest.empty()) return out;
    // A colon and one to five digits, so port reaches 99999 at most before the range test and
    // cannot overflow.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
    unsigned port = 0;
    for (const char c : rest.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + unsigned(c - '0');
    }
    if (port == 0 || port > 65535) return std::nullopt;
    out.port = uint16_t(port);
    return out;
}

}  // namespace

bool is_ip_literal(const std::string& address) { return parse_ip(address).has_value(); }

bool is_loopback(const std::string& address)
{
    const std::optional<IpAddress> a = parse_ip(address);
    if (!a) return false;
    if (a->family == AF_INET) return a->bytes[0] == 127;
    static const std::array<unsigned char, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return a->bytes == kLoopback6;
}

bool is_unspecified(const std::string& address)
{
    const std::optional<IpAddress> a = parse_ip(address);
    return a && std::all_of(a->bytes.begin(), a->bytes.end(), [](unsigned char b) { return b == 0; });
}

std::string origin_problem(std::string_view host, std::string_view origin, const ServedAddress& served)
{
    if (host.empty()) return "no Host header";
    const std::optional<HostPort> h = split_host(host);
    if (!h) return "a Host header that is no host and port: \"" + std::string(host) + "\"";
    if (h->port != served.port) return "Host \"" + std::string(host) + "\" names another port";
    const std::optional<IpAddress> ip = parse_ip(h->host);
    if (ip && (ip->family == AF_INET6) != h->bracketed) return "Host \"" + std::string(host) + "\" is malformed";
    const bool any = is_unspecified(served.bind);
    if (!ip) {
        if (lower(h->host) != "localhost")
            return "Host \"" + std::string(host) + "\" is a name, not this server's address (open the page by its IP address)";
        if (!any && !is_loopback(served.bind)) return "Host \"" + std::string(host) + "\" is not the served address";
    } else if (!any && !(ip == parse_ip(served.bind))) {
        return "Host \"" + std::string(host) + "\" is not the served address " + served.bind;
    }
    if (origin.empty()) return "no Origin header";
    if (lower(origin) != "http://" + lower(host))
        return "Origin \"" + std::string(origin) + "\" is not the page's own (http://" + std::string(host) + ")";
    return "";
}

}  // namespace ev40
