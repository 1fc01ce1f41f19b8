#pragma once
// The per-user store of installed builds: apps/<slug>/<version>/ with an empty .ok marker.

#include <filesystem>
#include <string_view>

#include "net/core/paths.hpp"  // kInstalledMarker

namespace zel_launcher::net {

// apps/slug/version.
[[nodiscard]] std::filesystem::path product_dir(const std::filesystem::path& apps,
                                                std::string_view slug, std::string_view version);
// One existence query of product_dir/.ok, links followed; any kind of entry counts, any
// failure means no. A slug or version that is not a plain folder name is never installed.
[[nodiscard]] bool installed(const std::filesystem::path& apps, std::string_view slug,
                             std::string_view version);
// Creates the folder with its parents, opens it in the file manager, waits for nothing,
// reports nothing. Nothing outside the products folder is created or opened.
void open_folder(const std::filesystem::path& apps, const std::filesystem::path& folder);

}  // namespace zel_launcher::net
