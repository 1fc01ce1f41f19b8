#pragma once
// The list of files an install wrote, kept beside the version folder, so that the files can
// be checked and mended later: each file's path in the build, its size and the CRC-32 the
// archive gave it (covered by the build's digest), or for a single-file build its SHA-256.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/core/error.hpp"
#include "net/zip/reader.hpp"

namespace zel_launcher::net {

struct ListedFile {
    std::string path;                // in the build, "/" between the parts
    std::filesystem::path relative;  // below the version folder
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;  // of an archive's file
    bool operator==(const ListedFile&) const = default;
};

struct FileList {
    std::vector<ListedFile> files;
    // A single-file build: its one file's digest, lowercase hex; an archive's files have CRCs.
    std::optional<std::string> sha256;
    // The SHA-256 of the build the list describes (the announced digest its install checked),
    // lowercase hex; none in a list kept before lists named their build: it belongs to no
    // build known.
    std::optional<std::string> build;
    bool operator==(const FileList&) const = default;
};

// apps/slug/.zel-files-<version>.json: outside the version folder, so that nothing of the
// build or the user's can stand in its place, under a name of the store's own.
[[nodiscard]] std::filesystem::path file_list_in(const std::filesystem::path& product_folder,
                                                 std::string_view version);

// What the extraction of the archive writes: every file entry with a confined path, by the
// extraction's own rules; of entries that name one path, the last (it is the one written).
[[nodiscard]] FileList list_of_archive(const zip::Archive& archive);
// The path in the list of the file an entry writes; nullopt for an entry that writes none.
[[nodiscard]] std::optional<std::string> listed_path(const zip::EntryInfo& entry);
// A single-file build saved at `relative`.
[[nodiscard]] FileList list_of_single(const std::filesystem::path& relative, std::uint64_t size,
                                      std::string sha256);

// Writes the list whole (a fresh file renamed over the old one, never through a link), with the
// digest of its build when it has one. On
// failure no list stays: an old one of the same version would name another build's files.
[[nodiscard]] Result<void> keep_file_list(const std::filesystem::path& product_folder,
                                          std::string_view version, const FileList& list);
// The kept list; nullopt when there is none or it cannot be trusted: not a plain file, not the
// form written, or a path that the archive's name rules refuse (it would name a place outside
// the version folder, or the installed marker).
[[nodiscard]] std::optional<FileList> read_file_list(const std::filesystem::path& product_folder,
                                                     std::string_view version);

}  // namespace zel_launcher::net
