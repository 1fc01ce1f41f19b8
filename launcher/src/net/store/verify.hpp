#pragma once
// Checking an installed version's files against the list its install kept: each listed file
// read whole, its size and CRC-32 (or, for a single-file build, its SHA-256) compared.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/core/error.hpp"
#include "net/store/file_list.hpp"

namespace zel_launcher::net {

// Bytes read so far of all there are to read; told often, on the checking thread.
using CheckProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct FileCheck {
    enum class Verdict {
        fine,         // every listed file is as the build wrote it
        damaged,      // some are not: see below
        uncheckable,  // no list (a build installed before lists were kept), or one not to trust
    } verdict = Verdict::uncheckable;
    std::vector<ListedFile> damaged;  // size or content differ, or not a plain file any more
    std::vector<ListedFile> missing;
    FileList list;  // what was checked
};

// Checks apps/slug/version. Nothing is read outside the version folder: a listed path that
// passes through a link (or anything but a folder) counts as damaged, unread. A stop request
// ends it between pieces with an error of the kind cancelled.
[[nodiscard]] Result<FileCheck> check_files(const std::filesystem::path& apps,
                                            std::string_view slug, std::string_view version,
                                            std::stop_token stop = {},
                                            const CheckProgress& progress = {});

// The same check of the files below the version folder `dir` against `list` (a kept list, or
// what a build writes); uncheckable when dir is not a real folder.
[[nodiscard]] Result<FileCheck> check_listed_files(const std::filesystem::path& dir, FileList list,
                                                   std::stop_token stop = {},
                                                   const CheckProgress& progress = {});

}  // namespace zel_launcher::net
