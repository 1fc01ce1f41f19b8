#include "net/core/files.hpp"

#include "platform/platform.hpp"

namespace zel_launcher::net {

Result<void> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                              std::size_t piece, const std::function<void(std::size_t)>& written) {
    auto r = platform::write_file(path, data, piece, written);
    if (!r) return fs_failure(r.error());
    return {};
}

Result<void> write_whole_file(const std::filesystem::path& path,
                              std::span<const std::uint8_t> data) {
    return write_whole_file(path, data, kWritePiece, {});
}

}  // namespace zel_launcher::net
