#pragma once
// Unpacking a build archive held in memory.

#include <cstdint>
#include <filesystem>
#include <span>

#include "net/records.hpp"

namespace zel_launcher::net {

// Writes every entry of the ZIP archive below dest (which exists), in central-directory
// order; entries without a confined path are skipped. Errors begin with "zip: " or "fs: ".
[[nodiscard]] Result<void> extract_zip(std::span<const std::uint8_t> archive,
                                       const std::filesystem::path& dest);

}  // namespace zel_launcher::net
