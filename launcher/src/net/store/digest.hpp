#pragma once
// SHA-256 of a build as text. A download is hashed as it arrives, beside its writing
// (body_writer.hpp), so the integrity check costs no second pass over the build.

#include <string>
#include <string_view>

#include "platform/sha256.hpp"

namespace zel_launcher::net {

// Lowercase hexadecimal SHA-256 of data; empty when the provider failed.
[[nodiscard]] std::string sha256_hex(std::string_view data);

}  // namespace zel_launcher::net
