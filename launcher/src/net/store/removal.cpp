#include "net/store/removal.hpp"

#include <optional>
#include <string>
#include <vector>

#include "net/core/ascii.hpp"
#include "net/core/paths.hpp"
#include "net/core/texts.hpp"
#include "net/store/disk_use.hpp"
#include "net/store/file_list.hpp"
#include "net/store/product_store.hpp"
#include "platform/disk.hpp"
#include "platform/platform.hpp"
#include "platform/tree.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

// "fs: <the system's reason>; не удалено: <path>".
std::unexpected<Error> left_at(const fs::path& path, const std::string& why) {
    return fs_failure(why + text::kNotRemoved + platform::path_to_utf8(path));
}

// Removes path and what lies below it, deepest first; a link (or anything but a folder) goes
// itself. Ends at the first entry that stays.
Result<void> remove_all_at(const fs::path& path) {
    if (platform::link_status(path).kind == platform::FileKind::folder)
        for (const platform::FolderEntry& entry : platform::folder_entries(path))
            if (auto removed = remove_all_at(path / entry.name); !removed) return removed;
    if (auto removed = platform::remove_entry(path); !removed)
        return left_at(path, removed.error());
    return {};
}

// The product's folder, locked against an install for the time of the removal. nullopt with
// no error: there is no folder (nothing to remove).
struct Locked {
    fs::path folder;
    std::optional<platform::FileLock> lock;
};
Result<std::optional<Locked>> lock_for_removal(const fs::path& apps, std::string_view slug) {
    if (!is_plain_name(slug))
        return fail(ErrorKind::unsafe_value, text::kUnsafePath + std::string(slug));
    Locked locked{apps / platform::path_from_utf8(slug), std::nullopt};
    const platform::FileKind kind = platform::link_status(locked.folder).kind;
    if (kind == platform::FileKind::none) return std::optional<Locked>();
    if (kind != platform::FileKind::folder) {
        // A link in the product's place: it goes, whatever it points to stays.
        if (auto removed = platform::remove_entry(locked.folder); !removed)
            return left_at(locked.folder, removed.error());
        return std::optional<Locked>();
    }
    const fs::path lock_path = lock_in(locked.folder);
    if (auto free = no_folder_at(lock_path); !free) return std::unexpected(std::move(free.error()));
    auto lock = platform::FileLock::try_lock(lock_path);
    if (!lock) return fs_failure(lock.error());
    if (!*lock) return fail(ErrorKind::other, text::kInstallRunning);
    locked.lock.emplace(std::move(**lock));
    return std::optional<Locked>(std::move(locked));
}

// First every marker, then every folder: broken off anywhere, none of them looks installed.
Result<void> remove_versions(const fs::path& folder, const std::vector<VersionOnDisk>& versions) {
    for (const VersionOnDisk& v : versions)
        if (auto gone =
                remove_all_at(folder / platform::path_from_utf8(v.version) / kInstalledMarker);
            !gone)
            return gone;
    for (const VersionOnDisk& v : versions)
        if (auto gone = remove_all_at(folder / platform::path_from_utf8(v.version)); !gone)
            return gone;
    return {};
}

}  // namespace

Result<Removed> remove_product(const fs::path& apps, std::string_view slug) {
    auto locked = lock_for_removal(apps, slug);
    if (!locked) return std::unexpected(std::move(locked.error()));
    if (!*locked) return Removed{};
    const fs::path& folder = (*locked)->folder;
    const ProductOnDisk use = disk_use(apps, slug);
    if (auto gone = remove_versions(folder, use.versions); !gone)
        return std::unexpected(std::move(gone.error()));
    // Then the rest: the lists, the kept download and its record, whatever else lies there.
    const fs::path lock_name = lock_in(folder).filename();
    for (const platform::FolderEntry& entry : platform::folder_entries(folder)) {
        if (entry.name == lock_name) continue;
        if (auto gone = remove_all_at(folder / entry.name); !gone)
            return std::unexpected(std::move(gone.error()));
    }
    // The lock goes last, once released; an install that took it meanwhile keeps its folder.
    (*locked)->lock.reset();
    (void)platform::remove_entry(lock_in(folder));
    (void)platform::remove_entry(folder);
    return Removed{use.versions.size(), use.total()};
}

Result<Removed> remove_versions_except(const fs::path& apps, std::string_view slug,
                                       std::string_view keep) {
    auto locked = lock_for_removal(apps, slug);
    if (!locked) return std::unexpected(std::move(locked.error()));
    if (!*locked) return Removed{};
    const fs::path& folder = (*locked)->folder;
    std::vector<VersionOnDisk> old;
    Removed removed;
    for (VersionOnDisk& v : disk_use(apps, slug).versions) {
        if (equals_nocase(v.version, keep)) continue;
        removed.freed += v.bytes;
        old.push_back(std::move(v));
    }
    if (auto gone = remove_versions(folder, old); !gone)
        return std::unexpected(std::move(gone.error()));
    for (const VersionOnDisk& v : old)
        if (auto gone = remove_all_at(file_list_in(folder, v.version)); !gone)
            return std::unexpected(std::move(gone.error()));
    removed.versions = old.size();
    return removed;
}

}  // namespace zel_launcher::net
