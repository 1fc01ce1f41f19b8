#pragma once
// The per-user store of installed builds: apps/<slug>/<version>/ with an empty .ok marker.

#include <filesystem>
#include <functional>
#include <string_view>

#include "net/core/error.hpp"
#include "net/core/paths.hpp"  // kInstalledMarker

namespace zel_launcher::net {

// The store keeps its own files beside a product's version folders (the download, its record,
// the install lock) under names that begin with this; no version may take such a name, so
// that neither can stand in the other's way.
inline constexpr std::string_view kStorePrefix = ".zel-";
// Whether a version would take a name of the store's own (letter case ignored, as Windows
// ignores it).
[[nodiscard]] bool is_store_name(std::string_view version);
// apps/slug/.zel-lock: held while the product is installed (platform::FileLock).
[[nodiscard]] std::filesystem::path lock_in(const std::filesystem::path& product_folder);
// A file of the store's own is about to be opened at `path`: a folder standing there is left
// alone and named in the error; anything else the opening deals with.
[[nodiscard]] Result<void> no_folder_at(const std::filesystem::path& path);

// apps/slug/version.
[[nodiscard]] std::filesystem::path product_dir(const std::filesystem::path& apps,
                                                std::string_view slug, std::string_view version);
// The one rule for what a version folder of the store is, which the install, the check, the
// size, the removal and the start share: apps/slug/version is a real folder in a real product
// folder, and slug and version are names a product and a version may take. A link there (a junction
// or any other reparse point on Windows), a file or anything else is not: what it leads to is no
// folder of ours. It is never installed, counted as a version, checked or started; an install
// removes the link (never what it points to) and makes a real folder in its place.
[[nodiscard]] bool is_version_folder(const std::filesystem::path& apps, std::string_view slug,
                                     std::string_view version);
// Whether the version is installed: its version folder holds the marker product_dir/.ok.
// Asked once, links followed; any kind of entry counts, any failure means no.
[[nodiscard]] bool installed(const std::filesystem::path& apps, std::string_view slug,
                             std::string_view version);
// Creates the folder with its parents and opens it with `open` (the system's file manager
// unless given), waits for nothing, reports nothing. Nothing outside the products folder is
// created or opened.
void open_folder(const std::filesystem::path& apps, const std::filesystem::path& folder,
                 const std::function<void(const std::filesystem::path&)>& open = {});

}  // namespace zel_launcher::net
