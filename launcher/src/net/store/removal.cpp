#include "net/store/removal.hpp"

#include <optional>
#include <string>
#include <vector>

#include "net/core/ascii.hpp"
#include "net/core/paths.hpp"
#include "net/core/texts.hpp"
#include "net/store/disk_use.hpp"
#include "net/store/file_list.hpp"
#include "net/store/product_record.hpp"
#include "net/store/product_store.hpp"
#include "platform/disk.hpp"
#include "platform/platform.hpp"
#include "platform/tree.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

// "fs: <the system's reason>; не удалено: <path>".
std::unexpected<Error> left_at(const fs::path& path, const std::string& why) {
    return fs_failure(text::fill(text::kNotRemoved, {why, platform::path_to_utf8(path)}));
}

// Removes path and what lies below it, deepest first; a link (or anything but a folder) goes
// itself. Ends at the first entry that stays.
Result<void> remove_all_at(const fs::path& path) {
    if (auto removed = platform::remove_all(path); !removed)
        return left_at(removed.error().path, removed.error().why);
    return {};
}

// The product's folder, locked against an install for the time of the removal. No lock and no
// error: there is no folder (nothing to remove), or a link stood in its place, which went.
struct Locked {
    fs::path folder;
    std::optional<platform::FileLock> lock;
    bool link_removed = false;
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
        locked.link_removed = true;
        return std::optional<Locked>(std::move(locked));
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

// Below a locked product folder: every version but `keep`, with its list.
Result<Removed> remove_all_but(const fs::path& apps, std::string_view slug, const fs::path& folder,
                               std::string_view keep) {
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

}  // namespace

Result<Removed> remove_product(const fs::path& apps, std::string_view slug) {
    auto locked = lock_for_removal(apps, slug);
    if (!locked) return std::unexpected(std::move(locked.error()));
    if (!*locked || !(*locked)->lock) return Removed{.link = *locked && (*locked)->link_removed};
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
    // The lock's name goes while it is held, so that an install that opened the file meanwhile
    // holds nothing once it locks it; one that made a new lock there keeps the folder.
    (*locked)->lock->release_and_unlink();
    (void)platform::remove_entry(folder);
    return Removed{use.versions.size(), use.total()};
}

Result<Removed> remove_version(const fs::path& apps, std::string_view slug,
                               std::string_view version) {
    if (!is_plain_name(version) || is_store_name(version))
        return fail(ErrorKind::unsafe_value, text::kUnsafePath + std::string(version));
    auto locked = lock_for_removal(apps, slug);
    if (!locked) return std::unexpected(std::move(locked.error()));
    if (!*locked || !(*locked)->lock) return Removed{.link = *locked && (*locked)->link_removed};
    const fs::path& folder = (*locked)->folder;
    const fs::path dir = folder / platform::path_from_utf8(version);
    Removed removed;
    const platform::FileKind kind = platform::link_status(dir).kind;
    if (kind == platform::FileKind::folder) {
        removed.freed = tree_bytes(dir);
        if (auto gone = remove_versions(folder, {VersionOnDisk{std::string(version)}}); !gone)
            return std::unexpected(std::move(gone.error()));
        removed.versions = 1;
    } else if (kind != platform::FileKind::none) {
        // Anything else at the version's name (a link) goes itself; what it points to stays.
        if (auto gone = remove_all_at(dir); !gone) return std::unexpected(std::move(gone.error()));
        removed.versions = 1;
    }
    if (auto gone = remove_all_at(file_list_in(folder, version)); !gone)
        return std::unexpected(std::move(gone.error()));
    return removed;
}

Result<Removed> remove_versions_except(const fs::path& apps, std::string_view slug,
                                       std::string_view keep) {
    auto locked = lock_for_removal(apps, slug);
    if (!locked) return std::unexpected(std::move(locked.error()));
    if (!*locked || !(*locked)->lock) return Removed{.link = *locked && (*locked)->link_removed};
    return remove_all_but(apps, slug, (*locked)->folder, keep);
}

Result<std::string> version_to_keep(const fs::path& apps, std::string_view slug,
                                    const std::optional<std::string>& announced) {
    std::string keep;
    if (announced) {
        keep = *announced;
    } else {
        auto record = kept_record(apps, slug);
        if (!record) return fail(ErrorKind::missing, text::kNoAnnouncedVersion);
        keep = build_version(*record);
    }
    if (!installed(apps, slug, keep))
        return fail(ErrorKind::missing, text::fill(text::kAnnouncedNotInstalled, {keep}));
    return keep;
}

Result<Removed> remove_old_versions(const fs::path& apps, std::string_view slug,
                                    const std::optional<std::string>& announced) {
    auto locked = lock_for_removal(apps, slug);
    if (!locked) return std::unexpected(std::move(locked.error()));
    // Chosen under the lock: no install changes the versions or the record meanwhile.
    auto keep = version_to_keep(apps, slug, announced);
    if (!keep) return std::unexpected(std::move(keep.error()));
    if (!*locked || !(*locked)->lock) return Removed{.link = *locked && (*locked)->link_removed};
    return remove_all_but(apps, slug, (*locked)->folder, *keep);
}

}  // namespace zel_launcher::net
