// Who may open the board's WebSocket: a page served by this server, reached by its address.
// The Host header must name the served address and port (localhost too on a loopback or an
// unspecified bind, any of the machine's IP literals on an unspecified one), and the Origin
// header must be that very http://HOST. A page of another site cannot then drive the board
// from a visitor's browser, and neither can one whose name was rebound to this machine (its
// Host is a name other than localhost).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ev40 {

struct ServedAddress {
    std::string bind;  // an IPv4 or IPv6 literal: 127.0.0.1, 0.0.0.0, ::1, ...
    uint16_t port = 0;
};

// Whether `address` is an IP literal that binds the loopback ("127.0.0.1", "::1") or every
// interface ("0.0.0.0", "::"); false for anything that is no IP literal.
bool is_ip_literal(const std::string& address);
bool is_loopback(const std::string& address);
bool is_unspecified(const std::string& address);

// "" when the handshake may go on, otherwise why not (for the log).
std::string origin_problem(std::string_view host, std::string_view origin, const ServedAddress& served);

}  // namespace ev40
