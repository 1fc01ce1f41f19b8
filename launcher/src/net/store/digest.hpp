#pragma once
// SHA-256 of a downloaded build, computed as the body arrives, on a helper thread for large
// bodies so that receiving and hashing each have a core.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/sha256.hpp"

namespace zel_launcher::net {

// Lowercase hexadecimal SHA-256 of data; empty when the provider failed.
[[nodiscard]] std::string sha256_hex(std::string_view data);

// Hashes the bytes of one block on a helper thread as they are published. The helper reads
// only bytes already published, from a block that must not move while it runs.
class BackgroundDigest {
  public:
    // Throws std::system_error when no thread can be had.
    BackgroundDigest(platform::Sha256& digest, const std::uint8_t* base);
    ~BackgroundDigest();
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;

    // The first `size` bytes of the block hold body bytes.
    void publish(std::size_t size);
    // Hashes what is still unhashed and ends the helper; false when hashing failed.
    bool finish();

  private:
    void run();

    platform::Sha256& digest_;
    const std::uint8_t* const base_;
    std::mutex m_;
    // Waits end on flags of our own, never through a stop token: with the Windows tool chain's
    // C++ library a wait that a stop callback ends can hang for good (see Process::wait in
    // platform_windows.cpp).
    std::condition_variable cv_;
    std::size_t published_ = 0;
    std::size_t hashed_ = 0;
    bool done_ = false;
    bool abandoned_ = false;
    bool ok_ = true;  // written by the helper, read after it ended
    std::thread worker_;  // declared last: joined before the rest goes
};

// A body hashed as it arrives into its buffer: inline, or by a BackgroundDigest while the
// buffer holds still.
class BodyDigest {
  public:
    bool ready() const { return digest_.ready(); }
    // Hands the rest of the hashing to a helper reading from the block at base, which must
    // not move until move_ahead() or hex(). False when no helper could be had.
    bool hash_behind(const std::uint8_t* base);
    // The block is about to move: the helper finishes what it has, the rest is hashed inline.
    bool move_ahead();
    // The new bytes: at the end of the block (helper) or given here (inline).
    bool add(const std::uint8_t* data, std::size_t size, std::size_t body_size);
    // Once the last byte is in: the digest, or nullopt on failure.
    std::optional<std::string> hex();

  private:
    platform::Sha256 digest_;
    std::optional<BackgroundDigest> helper_;
};

}  // namespace zel_launcher::net
