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
    // The empty function means that nobody is told about progress.
    return write_whole_file(path, data, kWritePiece, {});
}

std::optional<std::filesystem::path> link_on_way(const std::filesystem::path& root,
                                                 const std::filesystem::path& path) {
    auto at = path.begin();
    for (auto r = root.begin();; ++r, ++at) {
        while (r != root.end() && r->empty()) ++r;  // a closing separator
        if (r == root.end()) break;
        if (at == path.end() || *r != *at) return root;  // not below root: nothing to trust
    }
    std::filesystem::path way = root;
    for (auto next = at; at != path.end(); at = next) {
        if (++next == path.end()) break;  // path itself
        if (at->empty()) continue;
        way /= *at;
        switch (platform::link_status(way).kind) {
            case platform::FileKind::folder:
                continue;
            case platform::FileKind::other:
                return way;
            case platform::FileKind::none:
            case platform::FileKind::file:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace zel_launcher::net
