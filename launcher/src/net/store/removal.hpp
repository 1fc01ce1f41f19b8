#pragma once
// Removing what the user asked to remove: a whole product, or its versions but one. Only below
// apps/slug, links removed as links and never followed, never while an install of the product
// holds its lock. The marker of every version concerned goes first, so a removal that breaks
// off leaves no version that looks installed with files missing; such a removal says what it
// left and where, and the next one goes on from there.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "net/core/error.hpp"

namespace zel_launcher::net {

struct Removed {
    std::size_t versions = 0;  // version folders removed
    std::uint64_t freed = 0;   // what they (and the store's files, for a product) took
};

// apps/slug with everything in it: the versions (markers first), then the lists of files,
// the kept download and its record, then the folder itself. Nothing there: nothing to do.
[[nodiscard]] Result<Removed> remove_product(const std::filesystem::path& apps,
                                             std::string_view slug);

// Every version folder of the product but `keep` (letter case ignored, as Windows ignores it:
// a folder that may be the kept one stays), with its list of files; the kept download stays.
[[nodiscard]] Result<Removed> remove_versions_except(const std::filesystem::path& apps,
                                                     std::string_view slug, std::string_view keep);

}  // namespace zel_launcher::net
