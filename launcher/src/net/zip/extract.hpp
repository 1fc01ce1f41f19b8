#pragma once
// Unpacking a build archive below a folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

#include "net/core/buffer.hpp"
#include "net/core/error.hpp"
#include "platform/disk.hpp"

namespace zel_launcher::net {

// Told, on the writing thread, after each entry of the archive is dealt with (written, made
// or skipped): how many are done, of how many in all.
using EntryProgress = std::function<void(std::size_t done, std::size_t total)>;
// Which entries of the archive, by central-directory index, are written; the others are
// skipped as if the path rules had refused them. Without one, all are.
using EntryFilter = std::function<bool(std::size_t index)>;

// The installer's extraction, in two steps. Made as soon as the archive is whole, it decodes
// entries into memory (within the bound of net/zip/budget.hpp) while the caller still checks
// the archive; nothing is written and the archive is neither changed nor given back until
// write(). Dropped unwritten, it stops decoding and leaves nothing behind.
//
// write() puts every entry of the ZIP archive below dest, in central-directory order; entries
// without a confined path are skipped. Errors begin with "zip: " or "fs: ". The archive is
// given over: its pages go back to the system as the entries in them are done with, so memory
// falls while the build is written. A stop request ends it before the next entry, with an
// error of the kind cancelled.
class PendingExtraction {
  public:
    // Over an archive in memory.
    PendingExtraction(Buffer archive, std::filesystem::path dest, std::stop_token cancel = {},
                      EntryProgress on_entry = {});
    // The same over an archive in a file: its pages are the system's file cache, and go back
    // from the process as entries are done, so memory does not grow with the archive.
    PendingExtraction(platform::MappedFile archive, std::filesystem::path dest,
                      std::stop_token cancel = {}, EntryProgress on_entry = {},
                      EntryFilter only = {});
    ~PendingExtraction();
    PendingExtraction(const PendingExtraction&) = delete;
    PendingExtraction& operator=(const PendingExtraction&) = delete;

    // The writing and its result, once; dest must exist by now.
    [[nodiscard]] Result<void> write();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// For tests and tools: the same work over an archive the caller keeps (nothing of it goes
// back), with no stop and no progress, on `decoders` helper threads (0: the writing thread
// decodes each entry itself) or by default as many as PendingExtraction starts: one per
// processor besides the writer, at least one.
[[nodiscard]] Result<void> extract_zip(std::span<const std::uint8_t> archive,
                                       const std::filesystem::path& dest,
                                       std::optional<unsigned> decoders = std::nullopt);

}  // namespace zel_launcher::net
