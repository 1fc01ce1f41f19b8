#pragma once
// A small zip writer for the demo builds: Deflate through zlib, no external zip tool.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zel_devservice {

struct ZipEntry {
    std::string name;  // forward slashes; a name ending in "/" is a folder
    std::string data;
    std::uint32_t mode = 0644;  // Unix permission bits recorded for tools that show them
};

// The whole archive in memory; the demo's entries are a few hundred bytes.
[[nodiscard]] std::expected<std::string, std::string> make_zip(
    const std::vector<ZipEntry>& entries);

}  // namespace zel_devservice
