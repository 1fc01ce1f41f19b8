#pragma once
// The address rules of the client beyond request_address (http.hpp): how a redirect's
// Location is read against the address that gave it, and what of an address keeps the token.

#include <optional>
#include <string>

namespace zel_launcher::net {

// What of an address decides whether the token goes with a request: curl sends a header of
// the caller's "authorization" after a redirect only to the first address's scheme, host (in
// any case) and port.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

struct Hop {
    std::string url;
    Origin origin;
};

// The absolute address a Location names, read against the address that gave it as curl reads
// it; nullopt when curl could not read it.
std::optional<Hop> resolve(const std::string& current, const std::string& location);

}  // namespace zel_launcher::net
