#include "net/store/body_writer.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zel_launcher::net {

BodyWriter::BodyWriter(DownloadFile& file, platform::Sha256 digest)
    : file_(file), digest_(std::move(digest)) {
    failed_ = !digest_.ready();
    for (std::size_t i = 0; i < kBlocks; ++i) {
        blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlock));
        if (i != 0) free_.push_back(i);
    }
    hasher_.start([this](std::stop_token stop) { hash_blocks(stop); });
}

bool BodyWriter::hashing() const {
    std::lock_guard lock(hasher_.mutex());
    return !failed_;
}

void BodyWriter::restart() {
    std::unique_lock lock(hasher_.mutex());
    // What waits to be hashed belongs to the body before; its blocks are free again.
    for (const auto& [index, size] : queue_) free_.push_back(index);
    queue_.clear();
    wait_idle(lock);
    digest_ = platform::Sha256();
    failed_ = !digest_.ready();
    filled_ = 0;
}

Result<void> BodyWriter::add(std::span<const std::uint8_t> bytes) {
    // On the disk at once, so that a launcher that is killed keeps every byte that arrived.
    if (auto written = file_.append(bytes); !written) return written;
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), kBlock - filled_);
        std::memcpy(blocks_[current_].get() + filled_, bytes.data(), n);
        filled_ += n;
        bytes = bytes.subspan(n);
        if (filled_ == kBlock) hand_over();
    }
    return {};
}

void BodyWriter::flush() {
    if (filled_ != 0) hand_over();
}

void BodyWriter::hand_over() {
    std::unique_lock lock(hasher_.mutex());
    queue_.emplace_back(current_, filled_);
    filled_ = 0;
    hasher_.notify_all();
    hasher_.wait(lock, [&] { return !free_.empty(); });
    current_ = free_.back();
    free_.pop_back();
}

void BodyWriter::wait_idle(std::unique_lock<std::mutex>& lock) {
    hasher_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

std::optional<std::string> BodyWriter::finish_hex() {
    std::unique_lock lock(hasher_.mutex());
    wait_idle(lock);
    if (failed_) return std::nullopt;
    return digest_.finish_hex();
}

void BodyWriter::hash_blocks(const std::stop_token& stop) {
    std::unique_lock lock(hasher_.mutex());
    for (;;) {
        if (!hasher_.wait(lock, stop, [&] { return !queue_.empty(); }) || stop.stop_requested())
            return;
        const auto [index, size] = queue_.front();
        queue_.pop_front();
        busy_ = true;
        const bool skip = failed_;
        lock.unlock();
        // The digest is this thread's alone while busy_ is set: restart() and finish_hex()
        // wait for it to be cleared.
        const bool ok = skip || digest_.update(blocks_[index].get(), size);
        lock.lock();
        if (!ok) failed_ = true;
        busy_ = false;
        free_.push_back(index);
        hasher_.notify_all();
    }
}

}  // namespace zel_launcher::net
