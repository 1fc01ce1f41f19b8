#pragma once
// Turning names that come from outside (archive entries, service records) into paths that
// stay inside the folder they are joined to.

#include <filesystem>
#include <optional>
#include <string_view>

namespace zel_launcher::net {

// The confined relative path of a name: split at "/" and "\", no NUL, no leading root, no
// ".." step above the start, and no component that Windows reads as anything but a plain name
// in its folder: one with a colon (a drive, an alternate data stream), a device name (CON,
// PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case, with or without an extension) or a dot or
// blank at its end. The same rules hold on every system. "." and ".." steps that stay inside are
// resolved, so "a\..\b.txt" gives "b.txt" and "a/./" gives "a". nullopt when the name has
// no confined path, nor has an empty name. A name that resolves to the folder itself ("a/..")
// gives an empty path.
[[nodiscard]] std::optional<std::filesystem::path> confined_path(std::string_view name);

// A slug or version that can serve as exactly one folder name, by the same rules.
[[nodiscard]] bool is_plain_name(std::string_view name);

// The empty file that marks a build folder complete. Only the installer writes it, after the
// last file of the build: no name from outside may reach it or a path below it.
inline constexpr const char* kInstalledMarker = ".ok";

// Whether a confined path is the top-level name `name` or lies below it, letter case ignored
// as Windows ignores it (".OK/x" is below ".ok").
[[nodiscard]] bool is_reserved_top_name(const std::filesystem::path& relative,
                                        std::string_view name);

}  // namespace zel_launcher::net
