#pragma once
// What a product's versions take on the disk, counted from the folder listings alone: each
// entry by what its data takes there (its allocation), links counted as themselves, never
// followed. For a worker: a build of a hundred thousand files takes a listing per folder. The
// figures are written by taken_size (net/core/sizes.hpp).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zel_launcher::net {

struct VersionOnDisk {
    std::string version;  // the folder's name
    std::uint64_t bytes = 0;
    bool installed = false;
};

struct ProductOnDisk {
    std::vector<VersionOnDisk> versions;  // by name
    // The store's own files beside them (the kept download, the lists of files, the lock) and
    // anything else that is not a version folder.
    std::uint64_t other_bytes = 0;
    std::uint64_t total() const;
};

// apps/slug as it is now; nothing when the slug names no folder of the store.
[[nodiscard]] ProductOnDisk disk_use(const std::filesystem::path& apps, std::string_view slug);

// What a folder and everything below it take, links not followed.
[[nodiscard]] std::uint64_t tree_bytes(const std::filesystem::path& folder);

}  // namespace zel_launcher::net
