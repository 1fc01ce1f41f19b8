#pragma once
// What an install leaves to do once the product has started: removing the download, which for
// a build of some gigabytes takes the system a second or more. The caller runs it after the
// start; dropped, it runs then. A removal cut short (the launcher ended first) leaves the
// download and its record, and the next start of the installed build removes them.

#include <filesystem>
#include <optional>

#include "net/store/download_file.hpp"
#include "platform/disk.hpp"

namespace zel_launcher::net {

class Cleanup {
  public:
    Cleanup() = default;
    // The download the install just used, whatever its record says, or (left_over) one an
    // earlier install left, only while its record names `build`. The product's lock is held
    // until the removal is done, so that no other install's download can be taken for it.
    Cleanup(platform::FileLock lock, std::filesystem::path product_folder, AnnouncedBuild build,
            bool left_over);
    Cleanup(Cleanup&& other) noexcept;
    Cleanup& operator=(Cleanup&& other) noexcept;
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;
    ~Cleanup() { run(); }

    // Does it, once; later calls do nothing.
    void run();
    bool pending() const { return lock_.has_value(); }

  private:
    std::optional<platform::FileLock> lock_;
    std::filesystem::path product_folder_;
    AnnouncedBuild build_;
    bool left_over_ = false;
};

}  // namespace zel_launcher::net
