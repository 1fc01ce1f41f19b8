#include "net/store/cleanup.hpp"

#include <utility>

namespace zel_launcher::net {

Cleanup::Cleanup(platform::FileLock lock, std::filesystem::path product_folder,
                 AnnouncedBuild build, bool left_over)
    : lock_(std::move(lock)),
      product_folder_(std::move(product_folder)),
      build_(std::move(build)),
      left_over_(left_over) {}

// A moved-from clean-up has nothing left to do: its lock is gone, not merely empty.
Cleanup::Cleanup(Cleanup&& other) noexcept
    : product_folder_(std::move(other.product_folder_)),
      build_(std::move(other.build_)),
      left_over_(other.left_over_) {
    if (other.lock_) lock_.emplace(std::move(*other.lock_));
    other.lock_.reset();
}

Cleanup& Cleanup::operator=(Cleanup&& other) noexcept {
    if (this != &other) {
        run();
        if (other.lock_) lock_.emplace(std::move(*other.lock_));
        other.lock_.reset();
        product_folder_ = std::move(other.product_folder_);
        build_ = std::move(other.build_);
        left_over_ = other.left_over_;
    }
    return *this;
}

void Cleanup::run() {
    if (!lock_) return;
    if (left_over_)
        DownloadFile::remove_if_of(product_folder_, build_);
    else
        DownloadFile::remove_in(product_folder_);
    lock_.reset();
}

}  // namespace zel_launcher::net
