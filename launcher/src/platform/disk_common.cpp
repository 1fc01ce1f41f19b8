/*
 * Answers how much space is free and how large an allocation unit is for a path, by climbing to a
 * parent that exists and asking the platform's own calls there. Tests can cap the reported space
 * and plant a hook, which lock attempts run between opening the lock file and locking it.
 */
#include <atomic>
#include <mutex>
#include <utility>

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

namespace {
std::mutex lock_hook_mutex;
std::function<void()> lock_hook;
}  // namespace

void testing::on_next_lock_opened(std::function<void()> hook) {
    const std::lock_guard guard(lock_hook_mutex);
    lock_hook = std::move(hook);
}

void detail::run_lock_opened_hook() {
    std::function<void()> hook;
    {
        const std::lock_guard guard(lock_hook_mutex);
        // Emptied under the mutex but called after its release: a hook runs once, and may set the
        // next one without deadlock.
        hook = std::exchange(lock_hook, nullptr);
    }
    if (hook) hook();
}

namespace {
// The folder may not exist yet: its disk is that of the nearest parent that does.
std::filesystem::path nearest_existing(const std::filesystem::path& path) {
    std::filesystem::path probe = path;
    while (!probe.empty() && file_status(probe).kind == FileKind::none) {
        const auto parent = probe.parent_path();
        // A root is its own parent, so a missing one would loop forever here.
        if (parent == probe) break;
        probe = parent;
    }
    return probe;
}
}  // namespace

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
    const auto available = detail::available_on_disk(nearest_existing(path));
    if (!available) return std::nullopt;
    const std::uint64_t limit = free_space_limit.load();
    // The limit can only lower the result: with 500 bytes available, 200 gives 200 and 900 gives
    // 500.
    return *available < limit ? *available : limit;
}

std::optional<std::uint64_t> allocation_unit(const std::filesystem::path& path) {
    return detail::allocation_unit_on_disk(nearest_existing(path));
}

}  // namespace zel_launcher::platform
