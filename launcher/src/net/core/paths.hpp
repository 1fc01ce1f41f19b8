#pragma once
// Turning names that come from outside (archive entries, service records) into paths that
// stay inside the folder they are joined to.

#include <filesystem>
#include <optional>
#include <string_view>

namespace zel_launcher::net {

// The confined relative path of a name: split at "/" and "\", no NUL, no drive, prefix or
// leading root, and no ".." step above the start. "." and ".." steps that stay inside are
// resolved, so "a\..\b.txt" gives "b.txt" and "a/./" gives "a". nullopt when the name has
// no confined path, nor has an empty name. A name that resolves to the folder itself ("a/..")
// gives an empty path.
[[nodiscard]] std::optional<std::filesystem::path> confined_path(std::string_view name);

// A slug or version that can serve as exactly one folder name.
[[nodiscard]] bool is_plain_name(std::string_view name);

}  // namespace zel_launcher::net
