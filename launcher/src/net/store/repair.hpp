#pragma once
// Mending an installed version: the build downloaded again and checked against the announced
// digest, the version's marker taken away, only the damaged and missing files written anew
// from it, the marker written last. Files the build does not hold (the user's) stay.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "net/core/error.hpp"
#include "net/service/http.hpp"
#include "net/service/records.hpp"
#include "net/store/file_list.hpp"
#include "net/store/install.hpp"  // Reporter, StepReporter
#include "net/zip/extract.hpp"    // EntryFilter
#include "net/zip/reader.hpp"

namespace zel_launcher::net {

struct Repaired {
    std::size_t rewritten = 0;  // files written anew; 0 when all were fine
    bool whole = false;         // the version could not be checked, so every file was written
};

// The installed version of `product` that the service announces, mended. Not installed: an
// error of the kind missing (kNotInstalled). Reports the install's texts, and kRepairing
// before writing.
[[nodiscard]] Result<Repaired> repair_build(const Client& client, const std::filesystem::path& apps,
                                            const std::string& token, const Entitlement& product,
                                            const Reporter& report, std::stop_token stop = {},
                                            const StepReporter& step = {});

// The archive's entries that write one of `files`.
[[nodiscard]] EntryFilter entries_writing(const zip::Archive& archive,
                                          const std::vector<ListedFile>& files);

// Clears the way for writing `files` anew below dir: what stands at a file's path goes, unless
// it is a folder (the writing then fails and names it); a link or file where a folder on the way
// should be goes too. Links go as links, never followed. Failures are left to the writing.
void clear_for_rewrite(const std::filesystem::path& dir, const std::vector<ListedFile>& files);

}  // namespace zel_launcher::net
