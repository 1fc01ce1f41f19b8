#include "net/zip/staging.hpp"

#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace zel_launcher::net::zip {

namespace fs = std::filesystem;

namespace {
// The folder's name: this, then random digits.
constexpr std::string_view kPrefix = ".zel-unpack-";
}  // namespace

StagingFolder::~StagingFolder() {
    remove();
}

void StagingFolder::remove() {
    if (!made_) return;
    platform::remove_tree(*made_);
    made_.reset();
}

Result<fs::path> StagingFolder::get() {
    if (made_) return *made_;
    if (named_) {
        if (auto made = platform::create_folders(*named_); !made) return fs_failure(made.error());
        made_ = named_;
        return *made_;
    }
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        char digits[17];
        std::snprintf(digits, sizeof digits, "%08x%08x", random(), random());
        fs::path candidate = dest_ / (std::string(kPrefix) + digits);
        auto made = platform::create_folder(candidate);
        if (!made) return fs_failure(made.error());
        if (*made) {
            made_ = std::move(candidate);
            return *made_;
        }
    }
    return fs_failure("no staging folder");
}

void StagingFolder::clear_stale(const fs::path& dest) {
    for (const fs::path& folder : stale(dest)) platform::remove_tree(folder);
}

std::vector<fs::path> StagingFolder::stale(const fs::path& dest) {
    std::vector<fs::path> found;
    for (const fs::path& name : platform::folder_names(dest))
        if (platform::path_to_utf8(name).starts_with(kPrefix)) found.push_back(dest / name);
    return found;
}

}  // namespace zel_launcher::net::zip
