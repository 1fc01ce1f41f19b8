#pragma once
// The rules the store holds the service's values to before any of them names a path: the slug
// and the build version one folder name each (no name of the store's own), the build's file,
// when it is no archive, a path confined to the version folder that is not the marker, and the
// executable a path confined to it. The install, the start and the kept records all ask here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/core/error.hpp"
#include "net/service/records.hpp"

namespace zel_launcher::net {

// Whether the build's file is an archive to unpack (by its name), rather than one file to save.
[[nodiscard]] bool is_zip_name(std::string_view filename);

// Where the product's build goes, by its values.
struct BuildPlaces {
    std::string version;                               // its folder's name
    std::optional<std::filesystem::path> single_file;  // below the version folder: no archive
};
// No build: kNoBuild (missing). A value that names no place of ours: kUnsafePath and the value
// (unsafe_value).
[[nodiscard]] Result<BuildPlaces> build_places(const Entitlement& product);

// The executable below the version folder: the entrypoint, or the build's file when the
// entrypoint is ASCII blanks only. Empty when that names no file. A value that would leave the
// folder: kUnsafePath and the value (unsafe_value).
[[nodiscard]] Result<std::filesystem::path> executable_relative(const Entitlement& product);

// The name the executable is told by in the texts (the value as the service gave it).
[[nodiscard]] const std::string& executable_name(const Entitlement& product);

// Every rule above holds, and the executable names a file: a record of ours may be shown and
// started.
[[nodiscard]] bool names_places_of_ours(const Entitlement& product);

}  // namespace zel_launcher::net
