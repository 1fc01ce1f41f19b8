#pragma once
// Plain records that carry the service's data through the launcher.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "net/core/error.hpp"

namespace zel_launcher::net {

// The newest build of a product.
struct Latest {
    std::string filename;
    std::int64_t size = 0;
    std::string sha256;
    bool operator==(const Latest&) const = default;
};

// One product of the signed-in account.
struct Entitlement {
    std::string slug;
    std::string name;
    std::optional<std::string> version;
    std::string entrypoint;
    std::optional<Latest> latest;
    bool operator==(const Entitlement&) const = default;
};

// The session: what a sign-in yields and what token.json holds. Never the password.
struct Saved {
    std::string token;
    std::string email;
    bool operator==(const Saved&) const = default;
};

// Version used when the service names none.
inline constexpr const char* kDefaultBuildVersion = "1.0.0";

// The one rule that names a product folder and the build to ask for.
inline std::string build_version(const Entitlement& e) {
    return e.version ? *e.version : std::string(kDefaultBuildVersion);
}

}  // namespace zel_launcher::net
