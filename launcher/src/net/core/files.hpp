#pragma once
// Whole-file writes with the user's error text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "net/core/error.hpp"

namespace zel_launcher::net {

// Whole-file writes go out in pieces of this size: one write of a whole build-sized buffer
// copies into the page cache much more slowly (figures in docs/PERFORMANCE.md).
inline constexpr std::size_t kWritePiece = std::size_t{8} << 20;

// Makes the file at path anew and writes data whole: whatever stands at the name goes first
// unless it is a folder, and the file is created exclusively, never through a link
// (platform::write_file). Error: "fs: " + the system's text.
[[nodiscard]] Result<void> write_whole_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> data);

// The same in pieces of at most `piece` bytes; after each piece, `written(n)` learns that the
// first n bytes are in the file, so their memory may be given back.
[[nodiscard]] Result<void> write_whole_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> data, std::size_t piece,
                                            const std::function<void(std::size_t)>& written);

// The first entry between root and path (path's folders below root, not path itself) that a
// path leading through it would follow although it is no real folder: a link, a junction or
// any other reparse point, a pipe or device. nullopt when there is none: every folder on the
// way is a real one, or the way ends at a missing name or a plain file, through which no path
// leads. path must be root joined with a relative path without "." or ".." steps.
[[nodiscard]] std::optional<std::filesystem::path> link_on_way(const std::filesystem::path& root,
                                                               const std::filesystem::path& path);

}  // namespace zel_launcher::net
