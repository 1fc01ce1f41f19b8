#pragma once
// The per-user store of installed builds: apps/<slug>/<version>/ with an empty .ok marker.

#include <filesystem>
#include <optional>
#include <string_view>

namespace zel_launcher::net {

// The products folder; creates nothing. Stops the program with "no home dir" when the
// per-user folders cannot be found.
std::filesystem::path apps_dir();
// apps_dir()/slug/version.
std::filesystem::path product_dir(std::string_view slug, std::string_view version);
// One existence query of product_dir/.ok, links followed; any kind of entry counts, any
// failure means no. A slug or version that is not a plain folder name is never installed.
bool installed(std::string_view slug, std::string_view version);
// Creates the folder with its parents, opens it in the file manager, waits for nothing,
// reports nothing.
void open_folder(const std::filesystem::path& folder);

inline constexpr const char* kInstalledMarker = ".ok";

}  // namespace zel_launcher::net
