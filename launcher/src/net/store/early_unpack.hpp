#pragma once
// An archive's entries decoded while its download still arrives, so that on a line slower than
// the decoders the build is ready moments after the last byte. A thread of its own follows the
// local headers through the download file as it grows and decodes each entry as its bytes
// arrive (one whose header gives its method and sizes, or a Deflate stream followed by a data
// descriptor, whose own end tells where the next header lies) into a staging folder beside the
// version folders. Nothing of it counts until the whole body matched its digest: then each
// staged entry is checked against the central directory and moved into place when it is the
// entry the directory describes; the rest is unpacked from the download file as before.
//
// It never holds the download back: the receiving thread only tells how far the file has come.
// When the body arrives faster than a decoder could follow without taking the processor from
// the receiving and hashing (loopback), it only walks the headers; the unpacking after the
// digest then does the work with every core, as it always did.
//
// The format is the archive layer's: the walk of local headers and the data descriptor rule
// (zip::LocalWalk), the decoding of one entry into a file (zip::stage), and which staged
// entries the directory confirms (zip::confirmed_entries). Here is the policy: the rate, the
// room on the disk, which entries are staged and when the last one is finished, the download
// file's pages, and the move into the version folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "net/core/buffer.hpp"
#include "net/core/worker_threads.hpp"
#include "net/store/download_file.hpp"
#include "net/zip/local_walk.hpp"
#include "net/zip/reader.hpp"
#include "net/zip/staging.hpp"

namespace zel_launcher::net {

class EarlyUnpack {
  public:
    // Bytes a second above which the line is faster than a decoder beside the download.
    static constexpr std::uint64_t kFastLine = std::uint64_t{160} << 20;

    // Over the download (which must outlive this) of a product, whose staging folder the
    // caller has cleared of what a launcher that ended part-way left (clear_stale).
    EarlyUnpack(const DownloadFile& download, const std::filesystem::path& product_folder);
    ~EarlyUnpack();
    EarlyUnpack(const EarlyUnpack&) = delete;
    EarlyUnpack& operator=(const EarlyUnpack&) = delete;

    // The staging folder in a product folder: a name of the store's own, never a version's.
    static std::filesystem::path folder_in(const std::filesystem::path& product_folder);
    // Removes the staging folder a launcher that ended part-way left in product_folder: what
    // it holds is never taken for an entry, by any later install of the product.
    static void clear_stale(const std::filesystem::path& product_folder);

    // Begins following the file from its first byte; `have` bytes are in it, of `total` when
    // the length is known.
    void start(std::uint64_t have, std::optional<std::uint64_t> total);
    // The receiving thread: the file holds `have` bytes now. Cheap, never waits for decoding.
    void arrived(std::uint64_t have);
    // Ends the decoding (an entry under way is given up) and waits for the thread; what was
    // staged stays for move_into.
    void stop();
    // The body is whole: no entry is begun any more, the one under way is finished when
    // little of it is left and given up otherwise; waits for the thread.
    void finish();
    // stop(), and everything staged removed: before the file is emptied for another body.
    void drop();

    // Once the digest matched, after stop(): moves each staged entry that is exactly what the
    // directory describes (name, place, method, flags, sizes, CRC-32) to its path below dir,
    // and gives, by directory index, the entries moved; every other staged file is removed.
    std::vector<bool> move_into(const zip::Archive& zip, const std::filesystem::path& dir);

    // Entries staged so far (for tests and the bench).
    std::size_t staged() const;

  private:
    void follow(std::stop_token stop);
    // Waits until the file holds `end` bytes and they are mapped; false when stopped or the
    // file cannot be mapped.
    bool wait_for(std::uint64_t end, std::optional<platform::MappedFile>& map,
                  std::stop_token& stop);
    // Whether the body arrives faster than a decoder beside it could follow; the first answer
    // waits for the first reading of the rate.
    bool fast_line(std::stop_token& stop);
    // Decodes the entry as its bytes arrive into a staging file (zip::stage), which counts only
    // when the entry came out whole and as its header says, when the disk has room for it
    // beside the rest of the body. Gives the input bytes its data took, when it was decoded to
    // its end (staged or not).
    std::optional<std::uint64_t> stage(const zip::LocalEntry& entry,
                                       std::optional<platform::MappedFile>& map,
                                       std::stop_token& stop,
                                       const std::function<void(std::uint64_t)>& give_back_to);

    const DownloadFile& download_;
    const std::filesystem::path product_folder_;
    Buffer piece_;

    // Guarded by the thread's mutex.
    std::uint64_t have_ = 0;
    // What the thread waits for: the file holds this many bytes (kNothing: no byte wakes it).
    static constexpr std::uint64_t kNothing = UINT64_MAX;
    std::uint64_t want_ = kNothing;
    std::optional<std::uint64_t> total_;
    // Entries as their local headers gave them, offsets within the file.
    std::vector<zip::DecodedEntry> staged_;
    zip::StagingFolder folder_;  // made by the first staged entry
    // The arrival rate, from two readings a moment apart (follow's own).
    std::chrono::steady_clock::time_point rate_since_{};
    std::uint64_t rate_from_ = 0;
    bool rate_started_ = false;  // the first bytes arrived: the rate is read from there
    bool rate_known_ = false;
    bool fast_ = false;
    bool finishing_ = false;  // the body is whole: no entry is begun, the one under way may end
    std::size_t serial_ = 0;  // names of the staging files
    WorkerThreads thread_;    // last: stopped and joined before the rest goes
};

}  // namespace zel_launcher::net
