#include <atomic>

#include "platform/disk.hpp"
#include "platform/platform.hpp"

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
    // The folder may not exist yet: its disk is that of the nearest parent that does.
    while (!probe.empty() && file_status(probe).kind == FileKind::none) {
        const auto parent = probe.parent_path();
        if (parent == probe) break;
        probe = parent;
    }
    const auto available = detail::available_on_disk(probe);
    if (!available) return std::nullopt;
    const std::uint64_t limit = free_space_limit.load();
    return *available < limit ? *available : limit;
}

}  // namespace zel_launcher::platform
