#pragma once
// Unpacking a build archive held in memory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>

#include "net/core/buffer.hpp"
#include "net/core/error.hpp"
#include "platform/disk.hpp"

namespace zel_launcher::net {

// Writes every entry of the ZIP archive below dest (which exists), in central-directory
// order; entries without a confined path are skipped. Errors begin with "zip: " or "fs: ".
[[nodiscard]] Result<void> extract_zip(std::span<const std::uint8_t> archive,
                                       const std::filesystem::path& dest);
// Told, on the writing thread, after each entry of the archive is dealt with (written, made
// or skipped): how many are done, of how many in all.
using EntryProgress = std::function<void(std::size_t done, std::size_t total)>;

// The same for an archive the caller gives up: its pages go back to the system as the
// entries in them are done with, so memory falls while the build is written. A stop request
// ends it before the next entry, with an error of the kind cancelled.
[[nodiscard]] Result<void> extract_zip(Buffer archive, const std::filesystem::path& dest,
                                       std::stop_token cancel = {},
                                       const EntryProgress& on_entry = {});

// An extraction that decodes before it may write: made as soon as the archive is whole, it
// decodes entries into memory (within the same bound as extract_zip) while the caller still
// checks the archive; nothing is written and the archive is neither changed nor given back
// until write(). Dropped unwritten, it stops decoding and leaves nothing behind.
class PendingExtraction {
  public:
    PendingExtraction(Buffer archive, std::filesystem::path dest, std::stop_token cancel = {},
                      EntryProgress on_entry = {});
    // The same over an archive in a file: its pages are the system's file cache, and go back
    // from the process as entries are done, so memory does not grow with the archive.
    PendingExtraction(platform::MappedFile archive, std::filesystem::path dest,
                      std::stop_token cancel = {}, EntryProgress on_entry = {});
    ~PendingExtraction();
    PendingExtraction(const PendingExtraction&) = delete;
    PendingExtraction& operator=(const PendingExtraction&) = delete;

    // extract_zip's work and result, once; dest must exist by now.
    [[nodiscard]] Result<void> write();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

namespace zip {
// extract_zip with a chosen number of decoding helper threads (0: the calling thread decodes
// each entry itself); extract_zip picks one per processor besides the writer, at least one.
[[nodiscard]] Result<void> extract_using(std::span<const std::uint8_t> archive,
                                         const std::filesystem::path& dest, unsigned decoders);
}  // namespace zip

}  // namespace zel_launcher::net
