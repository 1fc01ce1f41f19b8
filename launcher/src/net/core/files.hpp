#pragma once
// Whole-file writes with the user's error text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "net/core/error.hpp"

namespace zel_launcher::net {

// Whole-file writes go out in pieces of this size: one write of a whole build-sized buffer
// copies into the page cache much more slowly (figures in docs/PERFORMANCE.md).
inline constexpr std::size_t kWritePiece = std::size_t{8} << 20;

// Creates or truncates path and writes data whole. Error: "fs: " + the system's text.
[[nodiscard]] Result<void> write_whole_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> data);

// The same in pieces of at most `piece` bytes; after each piece, `written(n)` learns that the
// first n bytes are in the file, so their memory may be given back.
[[nodiscard]] Result<void> write_whole_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> data, std::size_t piece,
                                            const std::function<void(std::size_t)>& written);

}  // namespace zel_launcher::net
