#pragma once
// A download's body on its way to the download file, hashed beside the writing: the receiving
// thread writes what arrives to the file at once and copies it into blocks; a thread of its
// own hashes the full blocks, so that the receiving thread never waits for the digest. On one
// thread, receiving, writing and hashing a build took as long as the three together.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "net/core/error.hpp"
#include "net/core/worker_threads.hpp"
#include "net/store/download_file.hpp"
#include "platform/sha256.hpp"

namespace zel_launcher::net {

class BodyWriter {
  public:
    static constexpr std::size_t kBlock = std::size_t{4} << 20;
    static constexpr std::size_t kBlocks = 4;

    // Writes into file, which must outlive this; digest holds what the file holds already.
    BodyWriter(DownloadFile& file, platform::Sha256 digest);
    BodyWriter(const BodyWriter&) = delete;
    BodyWriter& operator=(const BodyWriter&) = delete;

    // Whether the digest can still be had: false once the provider failed.
    bool hashing() const;
    // A whole body begins (the file was emptied): the digest starts over, and nothing added
    // before counts.
    void restart();
    // Writes bytes of the body to the file and keeps them for the hasher; the file's error
    // when they could not be written.
    [[nodiscard]] Result<void> add(std::span<const std::uint8_t> bytes);
    // Hands the bytes kept back in a block that is not full to the hasher.
    void flush();
    // The digest of everything added, once flushed; nullopt when the provider failed.
    std::optional<std::string> finish_hex();

  private:
    // Hands the filled part of the current block to the hasher, and takes a free one.
    void hand_over();
    void wait_idle(std::unique_lock<std::mutex>& lock);
    // The hasher's loop; it ends when stopped, by the destructor.
    void hash_blocks(const std::stop_token& stop);

    DownloadFile& file_;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t current_ = 0;  // the block being filled by add()
    std::size_t filled_ = 0;

    // Guarded by the hasher's mutex.
    platform::Sha256 digest_;                                // the hasher's while it runs
    bool failed_ = false;                                    // the provider failed
    std::deque<std::pair<std::size_t, std::size_t>> queue_;  // written blocks: index, bytes
    std::vector<std::size_t> free_;                          // blocks to fill
    bool busy_ = false;                                      // the hasher holds a block
    WorkerThreads hasher_;  // last: it starts once everything above is made, and goes first
};

}  // namespace zel_launcher::net
