#include <atomic>
#include <system_error>

#include "platform/disk.hpp"

namespace zel_launcher::platform {

namespace {
// UINT64_MAX: no limit.
std::atomic<std::uint64_t> free_space_limit{UINT64_MAX};
}  // namespace

void testing::limit_free_space(std::optional<std::uint64_t> bytes) {
    free_space_limit.store(bytes.value_or(UINT64_MAX));
}

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
    std::filesystem::path probe = path;
    std::error_code ec;
    // The folder may not exist yet: its disk is that of the nearest parent that does.
    while (!probe.empty() && !std::filesystem::exists(probe, ec)) {
        const auto parent = probe.parent_path();
        if (parent == probe) break;
        probe = parent;
    }
    const auto space = std::filesystem::space(probe, ec);
    if (ec) return std::nullopt;
    const std::uint64_t limit = free_space_limit.load();
    return space.available < limit ? space.available : limit;
}

}  // namespace zel_launcher::platform
