#include "net/store/digest.hpp"

#include <system_error>

namespace zel_launcher::net {

std::string sha256_hex(std::string_view data) {
    platform::Sha256 digest;
    if (!digest.update(data.data(), data.size())) return {};
    return digest.finish_hex().value_or(std::string());
}

BackgroundDigest::BackgroundDigest(platform::Sha256& digest, const std::uint8_t* base)
    : digest_(digest), base_(base), worker_([this] { run(); }) {}

BackgroundDigest::~BackgroundDigest() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard lock(m_);
        abandoned_ = true;
    }
    cv_.notify_one();
    worker_.join();
}

void BackgroundDigest::publish(std::size_t size) {
    {
        std::lock_guard lock(m_);
        published_ = size;
    }
    cv_.notify_one();
}

bool BackgroundDigest::finish() {
    {
        std::lock_guard lock(m_);
        done_ = true;
    }
    cv_.notify_one();
    worker_.join();
    return ok_;
}

void BackgroundDigest::run() {
    std::unique_lock lock(m_);
    for (;;) {
        cv_.wait(lock, [&] { return published_ > hashed_ || done_ || abandoned_; });
        // Abandoned: the download ended early and the digest is not needed.
        if (abandoned_ || (done_ && published_ == hashed_)) return;
        const std::size_t from = hashed_, to = published_;
        lock.unlock();
        const bool updated = digest_.update(base_ + from, to - from);
        lock.lock();
        hashed_ = to;
        if (!updated) {
            ok_ = false;
            return;
        }
    }
}

bool BodyDigest::hash_behind(const std::uint8_t* base) {
    try {
        helper_.emplace(digest_, base);
        return true;
    } catch (const std::system_error&) {
        return false;  // no thread to be had: the body is hashed inline as it arrives
    }
}

bool BodyDigest::move_ahead() {
    if (!helper_) return true;
    const bool ok = helper_->finish();
    helper_.reset();
    return ok;
}

bool BodyDigest::add(const std::uint8_t* data, std::size_t size, std::size_t body_size) {
    if (helper_) {
        helper_->publish(body_size);
        return true;
    }
    return digest_.update(data, size);
}

std::optional<std::string> BodyDigest::hex() {
    if (!move_ahead()) return std::nullopt;
    return digest_.finish_hex();
}

}  // namespace zel_launcher::net
