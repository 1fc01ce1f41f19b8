#pragma once
// How the proxy settings Windows keeps for the current user apply to one address. Kept apart
// from the system calls, so that the rules are tested on every system.

#include <optional>
#include <string>
#include <string_view>

namespace zel_launcher::platform::proxy_rules {

// The parts of an absolute http or https address that the rules look at. The host is in lower
// case, an IPv6 address without its brackets; port is the scheme's default when none is given.
struct Address {
    std::string scheme;
    std::string host;
    int port = 0;
};
std::optional<Address> parse_address(std::string_view url);

// The proxy of a Windows proxy list for the scheme, as an address curl takes: the list is
// either one "host:port" for every scheme, or entries such as "http=host:port;https=host:port;
// socks=host:port" (a scheme's own entry first, else a SOCKS one). Entries may carry their own
// scheme ("http://host:port"). "" when the list names none for the scheme.
std::string proxy_for(std::string_view list, std::string_view scheme);

// Whether the address goes straight to its server rather than through the proxy. The list is
// the user's exceptions, separated by ';' or blanks: host names or addresses with '*' as a
// wildcard ("*.corp.example", "10.*", "example.org:8080", "https://example.org"), and
// "<local>" for every name without a dot. Loopback addresses (localhost, 127.*, ::1) never go
// through the proxy unless the list holds "<-loopback>", as Windows does.
bool bypassed(std::string_view list, const Address& address);

}  // namespace zel_launcher::platform::proxy_rules
