#include "net/store/outcomes.hpp"

#include "net/core/sizes.hpp"
#include "net/core/texts.hpp"

namespace zel_launcher::net {

std::string check_outcome(const FileCheck& check) {
    switch (check.verdict) {
        case FileCheck::Verdict::fine:
            return text::kFilesFine;
        case FileCheck::Verdict::damaged:
            return text::fill(text::kDamagedAndMissing, {std::to_string(check.damaged.size()),
                                                         std::to_string(check.missing.size())});
        case FileCheck::Verdict::uncheckable:
            break;
    }
    return text::kCannotCheck;
}

std::string repair_outcome(const Repaired& repaired) {
    if (repaired.rewritten == 0) return text::kFilesFine;
    return text::fill(text::kRepaired, {std::to_string(repaired.rewritten)});
}

std::string removal_outcome(const Removed& removed, std::string_view product,
                            std::optional<std::string_view> version) {
    if (removed.nothing()) return text::kNothingToRemove;
    const std::string freed = taken_size(removed.freed);
    if (version) return text::fill(text::kRemovedVersion, {product, *version, freed});
    return text::fill(text::kRemoved, {product, freed});
}

std::string old_versions_outcome(const Removed& removed) {
    if (removed.nothing()) return text::kNothingToRemove;
    return text::fill(text::kRemovedOld,
                      {std::to_string(removed.versions), taken_size(removed.freed)});
}

}  // namespace zel_launcher::net
