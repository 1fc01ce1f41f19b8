#pragma once
// Whole-file writes with the user's error text.

#include <cstdint>
#include <filesystem>
#include <span>

#include "net/records.hpp"

namespace zel_launcher::net {

// Creates or truncates path and writes data whole. Error: "fs: " + the system's text.
[[nodiscard]] Result<void> write_whole_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> data);

}  // namespace zel_launcher::net
