#pragma once
// Removing what the user asked to remove: a whole product, or its versions but one. Only below
// apps/slug, links removed as links and never followed, never while an install of the product
// holds its lock. The marker of every version concerned goes first, so a removal that breaks
// off leaves no version that looks installed with files missing; such a removal says what it
// left and where, and the next one goes on from there.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/core/error.hpp"

namespace zel_launcher::net {

struct Removed {
    std::size_t versions = 0;  // version folders removed
    std::uint64_t freed = 0;   // what they (and the store's files, for a product) took
    // A link stood in the product folder's place: it went, what it pointed to stayed.
    bool link = false;
    bool nothing() const { return versions == 0 && freed == 0 && !link; }
};

// apps/slug with everything in it: the versions (markers first), then the lists of files,
// the kept download and its record, then the folder itself. Nothing there: nothing to do.
[[nodiscard]] Result<Removed> remove_product(const std::filesystem::path& apps,
                                             std::string_view slug);

// One version folder of the product, with its list of files; the other versions, the record
// and the kept download stay. A version that names no folder of ours (not a plain name, a name
// of the store's own) is refused (unsafe_value); nothing there: nothing to do.
[[nodiscard]] Result<Removed> remove_version(const std::filesystem::path& apps,
                                             std::string_view slug, std::string_view version);

// Every version folder of the product but `keep` (letter case ignored, as Windows ignores it:
// a folder that may be the kept one stays), with its list of files; the kept download stays.
[[nodiscard]] Result<Removed> remove_versions_except(const std::filesystem::path& apps,
                                                     std::string_view slug, std::string_view keep);

// The version a removal of old versions keeps: the one the service announced last. That is
// `announced` where the caller has the service's answer now (the window); otherwise the one the
// product's kept record names, which is what the service announced when it was kept (the
// command line, which needs no sign-in). When no choice is clear (no record, one that does not
// read, a version that is not installed) the error says why, of the kind missing.
[[nodiscard]] Result<std::string> version_to_keep(
    const std::filesystem::path& apps, std::string_view slug,
    const std::optional<std::string>& announced = std::nullopt);

// Every version but version_to_keep's, chosen while the product's lock is held; no clear
// choice: nothing is removed.
[[nodiscard]] Result<Removed> remove_old_versions(
    const std::filesystem::path& apps, std::string_view slug,
    const std::optional<std::string>& announced = std::nullopt);

}  // namespace zel_launcher::net
