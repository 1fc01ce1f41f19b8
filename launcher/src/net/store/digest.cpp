/*
 * Hashes text already in memory with one update, folding either provider failure into an empty
 * string.
 */
#include "net/store/digest.hpp"

namespace zel_launcher::net {

std::string sha256_hex(std::string_view data) {
    platform::Sha256 digest;
    if (!digest.update(data.data(), data.size())) return {};
    return digest.finish_hex().value_or(std::string());
}

}  // namespace zel_launcher::net
