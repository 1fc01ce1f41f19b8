#pragma once
// Mending an installed version: the build downloaded again and checked against the announced
// digest, the version's marker taken away, only the damaged and missing files written anew
// from it, the marker written last. Which files those are, the kept list tells when it
// describes the build announced now; otherwise the files on the disk are compared with the
// build's own entries. A path the build does not write (the user's files, a file only an
// earlier build had) is never removed.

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
    // The kept list was missing, damaged or of another build, so the files were compared with
    // the build downloaded.
    bool against_build = false;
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
