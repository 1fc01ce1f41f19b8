#pragma once
// The folder in which an extraction stages files before they are moved into place.

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "net/core/error.hpp"

namespace zel_launcher::net::zip {

// A folder right below the destination with a name no archive can foresee (or one the caller
// names), made on first use and removed, with whatever is left in it, when this goes. Not safe
// to share between threads without a lock of the owner's.
class StagingFolder {
  public:
    explicit StagingFolder(std::filesystem::path dest) : dest_(std::move(dest)) {}
    // The folder `folder` itself, in a place where no archive's entries go, so that a name of
    // the caller's is enough (the caller clears one that a killed run left); the folders above
    // it are made with it.
    struct Named {
        std::filesystem::path folder;
    };
    explicit StagingFolder(Named named)
        : dest_(named.folder.parent_path()), named_(std::move(named.folder)) {}
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // The folder, made now if it was not yet. An error ("fs: ...") when it cannot be made;
    // the next call tries again.
    [[nodiscard]] Result<std::filesystem::path> get();
    // Removes the folder now, with what it holds; the next get() makes it again.
    void remove();

    // A run that was killed leaves its staging folder behind; the next run into the same
    // destination clears it first, before it makes its own.
    static void clear_stale(const std::filesystem::path& dest);
    // The staging folders left in dest that clear_stale removes.
    static std::vector<std::filesystem::path> stale(const std::filesystem::path& dest);

  private:
    std::filesystem::path dest_;
    std::optional<std::filesystem::path> named_;
    std::optional<std::filesystem::path> made_;
};

}  // namespace zel_launcher::net::zip
