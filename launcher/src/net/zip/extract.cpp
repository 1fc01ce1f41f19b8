#include "net/zip/extract.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <libdeflate.h>

#include "net/core/files.hpp"
#include "net/core/paths.hpp"
#include "net/zip/budget.hpp"
#include "net/zip/page_return.hpp"
#include "net/zip/reader.hpp"
#include "net/zip/staging.hpp"
#include "platform/disk.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

// Entries are decoded on helper threads while the calling thread writes the ones before them,
// in archive order, and decodes the next ones itself while it has nothing to write. The memory
// decoded entries may hold meanwhile is the budget's (net/zip/budget.hpp).
using zip::MemoryBudget;
using Done = zip::PageReturn::Done;
// Files are written in pieces, and each written piece of a decoded entry goes back to the
// system at once, so the next entry can decode while the rest is still being written.
constexpr std::size_t kPiece = kWritePiece;
// A large stored entry of an archive in a file is read, checked and written this much at a
// time, through one buffer that stays in the processor's cache between the three: with 8 MiB
// pieces every byte went to memory and back twice more, and the 4 GiB build's extraction took
// over twice as long as bsdtar's (see docs/PERFORMANCE.md).
constexpr std::size_t kCopyPiece = std::size_t{256} << 10;
constexpr unsigned kMaxDecoders = 8;
// Large entries of the methods that decode in pieces as fast as whole (Zstandard, XZ, LZMA,
// bzip2) are decoded a piece at a time into a file of their own as soon as they are taken, and
// that file is moved into place at the entry's turn, so the order in which entries appear stays
// the archive's. Such an entry holds one piece of memory, the pieces stay in the processor's
// cache on their way to the disk, and two of them decode at once. A large Deflate entry goes
// the same way when another large entry holds memory already; alone, it is decoded whole,
// which is faster.
constexpr std::uint64_t kStagedMin = std::uint64_t{8} << 20;
constexpr std::size_t kStagedPiece = MemoryBudget::kPoolEntryMax;
// A piece is a pool block, never the spare of a large entry.
static_assert(kStagedPiece <= MemoryBudget::kPoolEntryMax);
// Above this size even a Deflate entry decodes in pieces: a build's memory must not grow with
// its largest file. Below it, a whole decode (libdeflate, about twice zlib's speed) keeps an
// install well under half a gigabyte.
constexpr std::uint64_t kWholeMax = std::uint64_t{384} << 20;
// Files up to this size, decoded while the writer waits for a large entry, are staged whole
// as soon as they are decoded (see decode_next).
constexpr std::size_t kStagedSmallMax = kWritePiece;

// An entry whose content is its data in the archive, larger than one written piece.
bool is_large_stored(const zip::EntryInfo& info) {
    return info.method == 0 && info.compressed_size == info.uncompressed_size &&
           info.uncompressed_size > kPiece;
}

// The reader's error behind the "zip: " prefix, of the same kind.
std::unexpected<Error> zip_error(const Error& reader_error) {
    return fail(reader_error.kind, text::kZip + reader_error.text);
}

// What the writer does for one entry.
struct Item {
    enum class Kind { skip, folder, file, staged, failed } kind = Kind::skip;
    fs::path target;                        // empty for a failure before the path was known
    fs::path staged;                        // staged: the written file, to be moved to target
    std::span<const std::uint8_t> content;  // file: in `buffer` or in the archive itself
    // A large stored entry's CRC-32, checked by the writer a piece at a time as it writes the
    // content straight from the archive: checked ahead, every page of the entry would be in
    // memory at once, and an archive of large stored files would hold gigabytes.
    std::optional<std::uint32_t> crc_to_check;
    Buffer buffer;
    std::uint64_t reserved = 0;  // counted in the budget until the file is written
    Error error;                 // failed: the whole error
};

// A staged entry is moved over what stands at its path only at its turn. A file there from an
// earlier run goes before the new one is staged, so that the two never take the disk at once:
// the installer's space check counts the old file as given back.
void drop_old_file(const fs::path& target) {
    if (platform::file_on_disk(target)) (void)platform::remove_file(target);
}

std::size_t discard_buffer_pages(const std::uint8_t* p, std::size_t n) {
    return platform::discard_pages(const_cast<std::uint8_t*>(p), n);
}

class Pipeline {
  public:
    // give_back returns the archive's pages to the system as entries are done with; empty
    // when the caller keeps the archive. file, where the archive is one mapped, is read past
    // the mapping for large stored entries, into one buffer of the writer's.
    Pipeline(const zip::Archive& zip, std::span<const std::uint8_t> archive,
             zip::PageReturn::GiveBack give_back, const platform::MappedFile* file,
             const fs::path& dest, std::stop_token cancel, const EntryProgress& on_entry)
        : zip_(zip), archive_(archive), file_(file), dest_(dest),
          cancel_(std::move(cancel)), on_entry_(on_entry), end_(zip.size()),
          pages_(zip, archive, std::move(give_back)), staging_(dest) {}

    // However the work ended (done, failed, thrown or never written), the helpers finish the
    // entry in hand and are joined before anything they use goes.
    ~Pipeline() {
        {
            std::lock_guard lock(m_);
            quit_ = true;
            quitting_ = true;
        }
        cv_.notify_all();
        decoders_.clear();
    }

    // Starts the decoding helpers. Until write(), they only decode into memory: nothing is
    // written and the archive's pages stay as they are, so the caller may still read it.
    void start(unsigned wanted) {
        wanted = std::min(wanted, kMaxDecoders);
        for (unsigned n = 0; n < wanted && zip_.size() > decoders_.size(); ++n) {
            try {
                decoders_.emplace_back([this] { decode_all(); });
            } catch (const std::system_error&) {
                break;  // fewer helpers, or none: then the writer decodes each entry itself
            }
        }
    }

    // Writes every entry on the calling thread. However it ends (done, failed or thrown), the
    // helpers are told to stop and joined when the pipeline goes.
    Result<void> write() {
        zip::StagingFolder::clear_stale(dest_);
        // Files of an earlier run may stand where entries go; a fresh folder is not searched.
        const bool replacing = !platform::folder_names(dest_).empty();
        {
            std::lock_guard lock(m_);
            writing_ = true;
            replacing_ = replacing;
            threaded_ = !decoders_.empty();
            budget_.archive_gave_back(pages_.start());
        }
        cv_.notify_all();  // staged entries wait for writing to begin
        return write_all(!decoders_.empty());
    }

  private:
    // ---- decoding side ----

    void decode_all() {
        std::optional<std::size_t> taken;
        try {
            std::unique_lock lock(m_);
            while (decode_next(lock, taken)) {
            }
        } catch (const std::exception& e) {
            // The entry this thread had taken (or the next one) fails; entries before it are
            // still written, none after it.
            std::lock_guard lock(m_);
            const std::size_t index = taken ? *taken : next_++;
            try {
                fail_at(index, {},
                        zip_error(Error(ErrorKind::other, std::string(zip::kIoError) + e.what()))
                            .error());
            } catch (const std::exception&) {
                broken_ = true;  // not even the failure could be recorded
                end_ = 0;
            }
        }
        cv_.notify_all();
    }

    // How an entry is decoded, and the bytes it may hold meanwhile.
    enum class Staging {
        none,    // into memory, written at its turn
        pieces,  // into a staged file a piece at a time, holding one piece
    };
    struct Plan {
        Staging how = Staging::none;
        std::uint64_t reserve = 0;
    };

    // Decided when the entry is taken, from the memory free then. Stored entries are written
    // straight from the archive and need none; anything else at most its declared size.
    // A large Deflate entry decodes whole when no other large entry holds memory, or its size
    // fits anyway; otherwise in pieces, slower per byte but beside the other one rather than
    // after it.
    Plan plan_for(std::size_t index) const {
        const zip::EntryInfo& info = zip_.info(index);
        const std::uint64_t size = info.uncompressed_size;
        if (size >= kStagedMin && zip::decodes_in_pieces(info.method)) {
            if (zip::pieces_as_fast(info.method) || size > kWholeMax)
                return {Staging::pieces, kStagedPiece};
            if (!budget_.only_small_held() && !budget_.room_for(size))
                return {Staging::pieces, kStagedPiece};
        }
        const bool stored = info.method == 0 && info.compressed_size == size;
        return {Staging::none, stored ? 0 : size};
    }

    // Whether the next entry may be taken now: its memory is free, and a staged one writes a
    // file, which waits for write(). A staged entry holds one piece, and a thread one entry at
    // a time, so it never waits for memory: a large entry decoding whole does not keep the
    // next large one from decoding beside it.
    bool can_take(std::size_t index) const {
        const Plan plan = plan_for(index);
        if (plan.how == Staging::pieces) return writing_;
        return budget_.can_take(plan.reserve);
    }

    void put(std::size_t index, Item item) {
        ready_.emplace(index, std::move(item));
        wake();
    }

    // Called with the lock held, after a change that a waiting thread may be waiting for. The
    // waiters count themselves under the lock, so nobody waiting is missed and nobody is woken
    // for nothing (each wake-up is a system call).
    void wake() {
        if (waiting_ > 0) cv_.notify_all();
    }

    void fail_at(std::size_t index, fs::path target, Error error) {
        Item item;
        item.kind = Item::Kind::failed;
        item.target = std::move(target);
        item.error = std::move(error);
        end_ = std::min(end_, index + 1);
        put(index, std::move(item));
    }

    // Takes the next entry, in order, once the memory it may need is free, and leaves its item
    // for the writer. Called with the lock held; decoding itself runs without it. False when
    // nothing is left to take.
    // The helpers stop when the pipeline goes (quit_); the writer by not asking for more.
    bool decode_next(std::unique_lock<std::mutex>& lock, std::optional<std::size_t>& taken) {
        taken.reset();
        // Entries are taken, and their memory granted, strictly in order: an entry that waits
        // for memory is never overtaken by a later one that would hold on to what it needs.
        ++waiting_;
        cv_.wait(lock, [&] { return quit_ || next_ >= end_ || can_take(next_); });
        --waiting_;
        if (quit_ || next_ >= end_) return false;
        const std::size_t index = next_++;
        taken = index;
        const Plan plan = plan_for(index);
        MemoryBudget::Grant grant = budget_.take(plan.reserve);
        const std::uint64_t reserve = grant.reserved;
        Buffer buffer = std::move(grant.block);
        const Staging how = plan.how;
        // While the writer waits for a large entry, the small files decoded behind it are
        // written at once into the staging folder: on every core, while their bytes are still
        // in the cache, and the writer only moves them when it gets there. Elsewhere the writer
        // writes them itself, which costs one step less.
        const bool ahead = writing_ && threaded_ && index > turn_ && how == Staging::none &&
                           turn_ < zip_.size() && zip_.info(turn_).uncompressed_size >= kStagedMin;
        const bool replacing = replacing_;
        fs::path staging;
        Error staging_failure;
        if (how != Staging::none || ahead) {
            if (auto made = staging_.get())  // under the lock: made once
                staging = std::move(*made);
            else
                staging_failure = std::move(made.error());
        }
        lock.unlock();

        Item item;
        std::optional<Error> failure;
        auto file = zip_.by_index(index);
        if (!file) {
            failure = zip_error(file.error()).error();
        } else if (auto relative = confined_path(file->name());
                   !relative || (relative->empty() && !file->is_dir()) ||
                   is_reserved_top_name(*relative, kInstalledMarker)) {
            // A name that would leave the folder, a file named as the folder itself, or the
            // installed marker (or a path through it), which only the installer writes once
            // every file is in place.
            item.kind = Item::Kind::skip;
        } else {
            item.target = dest_ / *relative;
            if (file->is_dir()) {
                item.kind = Item::Kind::folder;
            } else if (how == Staging::pieces) {
                if (staging.empty()) {
                    failure = std::move(staging_failure);
                } else {
                    if (replacing) drop_old_file(item.target);
                    item.staged = staging / std::to_string(index);
                    if (auto staged = stage(*file, item.staged, buffer); !staged)
                        failure = std::move(staged.error());
                    else
                        item.kind = Item::Kind::staged;
                }
            } else if (is_large_stored(file->info())) {
                item.kind = Item::Kind::file;
                item.content = file->compressed();
                item.crc_to_check = file->info().crc32;
            } else if (auto content = file->read_into(buffer); !content) {
                failure = zip_error(content.error()).error();
            } else if (ahead && !staging.empty() && content->size() <= kStagedSmallMax) {
                if (replacing) drop_old_file(item.target);
                item.staged = staging / std::to_string(index);
                if (auto written = write_whole_file(item.staged, *content); !written) {
                    (void)platform::remove_file(item.staged);
                    failure = std::move(written.error());
                } else {
                    item.kind = Item::Kind::staged;
                }
            } else {
                item.kind = Item::Kind::file;
                item.content = *content;
                item.buffer = std::move(buffer);  // the content's bytes do not move with it
            }
        }

        lock.lock();
        // Its compressed bytes are needed no more, unless they are the content itself (stored
        // entries are written straight from the archive).
        if (failure || item.kind != Item::Kind::file || reserve != 0) finished(index, Done::yes);
        if (failure || item.kind != Item::Kind::file) {
            // A staged entry's memory is free as soon as its file is written.
            budget_.release(reserve, std::move(buffer));
        } else {
            item.reserved = reserve;
            if (reserve != 0) budget_.decoded(item.content.size());
        }
        if (failure)
            fail_at(index, std::move(item.target), std::move(*failure));
        else
            put(index, std::move(item));
        taken.reset();
        return true;
    }

    // Decodes the entry piece by piece into a file of its own at path. On failure the file is
    // removed, and the error is the reader's or the system's. Stops early, with an error nobody
    // reads, when the pipeline goes or the program ends.
    Result<void> stage(const zip::File& file, const fs::path& path, Buffer& piece) {
        if (!piece.reserve(kStagedPiece))
            return out_of_memory(std::string(text::kZip) + zip::kIoError);
        Result<void> result;
        {
            auto out = platform::OutFile::create(path);
            if (!out) return fs_failure(out.error());
            std::optional<Error> write_failure;
            auto read = file.read_pieces(piece, [&](std::span<const std::uint8_t> bytes) {
                if (quitting_.load(std::memory_order_relaxed) || cancel_.stop_requested())
                    return false;
                if (auto written = out->write(bytes); !written) {
                    write_failure = fs_error(written.error());
                    return false;
                }
                return true;
            });
            if (write_failure) {
                result = std::unexpected(std::move(*write_failure));
            } else if (!read) {
                result = read.error().kind == ErrorKind::cancelled
                             ? fail(ErrorKind::cancelled, "cancelled")
                             : zip_error(read.error());
            } else if (auto closed = out->close(); !closed) {
                result = fs_failure(closed.error());
            }
        }  // closed here at the latest, before it is removed
        if (!result) {
            (void)platform::remove_file(path);
        }
        return result;
    }

    // Entry `index` needs its bytes in the archive no more; what that gives back widens the
    // room. Called with the lock held.
    void finished(std::size_t index, Done how) {
        budget_.archive_gave_back(pages_.finished(index, how));
    }

    // ---- writing side (the calling thread) ----

    Result<void> write_all(bool threaded) {
        for (std::size_t index = 0;; ++index) {
            // The program is ending: what is written stays, unmarked, for the next install.
            if (cancel_.stop_requested()) return fail(ErrorKind::cancelled, "cancelled");
            Item item;
            {
                std::unique_lock lock(m_);
                turn_ = index;
                // With nothing to write yet, the writer decodes the next entry itself when its
                // memory is free, rather than wait: so every core decodes.
                std::optional<std::size_t> taken;
                while (index < end_ && !ready_.contains(index)) {
                    if (!threaded || (next_ < end_ && can_take(next_))) {
                        decode_next(lock, taken);
                    } else {
                        ++waiting_;
                        cv_.wait(lock);
                        --waiting_;
                    }
                }
                if (broken_) return out_of_memory(std::string(text::kZip) + zip::kIoError);
                auto found = ready_.find(index);
                if (found == ready_.end()) return {};  // index >= end_: all entries done
                item = std::move(found->second);
                ready_.erase(found);
            }
            switch (item.kind) {
                case Item::Kind::skip:
                    break;
                case Item::Kind::folder: {
                    (void)platform::create_folders(item.target);
                    break;
                }
                case Item::Kind::failed:
                    // A failed read comes after its parent folder was made, as for any file.
                    if (!item.target.empty()) make_parent(item.target);
                    return std::unexpected(std::move(item.error));
                case Item::Kind::file: {
                    make_parent(item.target);
                    if (auto written = write_file(index, item); !written) return written;
                    break;
                }
                case Item::Kind::staged: {
                    make_parent(item.target);
                    if (auto moved = platform::replace_file(item.staged, item.target); !moved)
                        return fs_failure(moved.error());
                    break;
                }
            }
            if (on_entry_) on_entry_(index + 1, zip_.size());
        }
    }

    // Entries come mostly grouped by folder, so one creation per run of siblings is enough.
    void make_parent(const fs::path& target) {
        fs::path parent = target.parent_path();
        if (parent == last_parent_) return;
        (void)platform::create_folders(parent);
        last_parent_ = std::move(parent);
    }

    Result<void> write_file(std::size_t index, Item& item) {
        const bool decoded = item.reserved != 0;
        if (!decoded && item.crc_to_check && file_ != nullptr) return copy_stored(index, item);
        std::uint64_t returned = 0;  // of item.reserved, already given back to the budget
        std::size_t done = 0;
        // A block that will be the spare keeps its pages for the next large entry; any other
        // large one gives each written piece back at once, so the next entry can decode meanwhile.
        bool give_back_pieces = false;
        if (decoded && item.content.size() > kPiece) {
            std::lock_guard lock(m_);
            give_back_pieces = !budget_.keeps(item.buffer);
        }
        std::uint32_t crc = 0;
        auto progress = [&](std::size_t now) {
            std::size_t freed = 0;
            std::size_t archive_freed = 0;
            if (decoded) {
                if (give_back_pieces) freed = item.buffer.discard(done, now);
            } else {
                const auto piece = item.content.subspan(done, now - done);
                if (item.crc_to_check) crc = libdeflate_crc32(crc, piece.data(), piece.size());
                archive_freed = pages_.give_back(piece);
            }
            done = now;
            if (freed == 0 && archive_freed == 0) return;
            freed = static_cast<std::size_t>(
                std::min<std::uint64_t>(freed, item.reserved - returned));
            returned += freed;
            std::lock_guard lock(m_);
            budget_.returned(freed);
            budget_.archive_gave_back(archive_freed);
            wake();
        };
        // A small stored entry's bytes go back with its neighbours'; a large one's went back
        // piece by piece as they were written.
        const bool small_stored = !decoded && item.content.size() <= kPiece;
        auto written = write_whole_file(item.target, item.content,
                                        small_stored ? item.content.size() + 1 : kPiece,
                                        small_stored ? std::function<void(std::size_t)>() : progress);
        if (written && item.crc_to_check && (done != item.content.size() || crc != *item.crc_to_check)) {
            // Written, and not the entry's content: it goes as if it had never been written.
            (void)platform::remove_file(item.target);
            written = zip_error(Error(ErrorKind::archive, zip::kInvalidChecksum));
        }

        std::lock_guard lock(m_);
        budget_.release(item.reserved - returned, std::move(item.buffer));
        if (!decoded) finished(index, small_stored ? Done::yes : Done::given_back);
        wake();
        return written;
    }

    // A large stored entry of an archive in a file: read a piece at a time into the writer's
    // buffer, checked and written from there. Its pages are never mapped into the process, so
    // there is nothing of it to give back; they count as given back, as when they were.
    Result<void> copy_stored(std::size_t index, Item& item) {
        if (!copy_piece_.reserve(kCopyPiece))
            return out_of_memory(std::string(text::kZip) + zip::kIoError);
        const std::uint64_t from =
            static_cast<std::uint64_t>(item.content.data() - archive_.data());
        const std::uint64_t size = item.content.size();
        const std::span<std::uint8_t> piece(copy_piece_.data(), kCopyPiece);
        std::uint32_t crc = 0;
        Result<void> result;
        {
            auto out = platform::OutFile::create(item.target);
            if (!out) return fs_failure(out.error());
            for (std::uint64_t done = 0; done < size && result;) {
                if (cancel_.stop_requested()) {
                    result = fail(ErrorKind::cancelled, "cancelled");
                    break;
                }
                const auto want = piece.first(
                    static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPiece, size - done)));
                auto read = file_->read_at(from + done, want);
                if (!read || *read == 0) {
                    // The download file changed under us, or the disk failed to read it.
                    result = zip_error(
                        Error(ErrorKind::io, std::string(zip::kIoError) +
                                                 (read ? "unexpected end of file" : read.error())));
                    break;
                }
                const auto bytes = want.first(*read);
                crc = libdeflate_crc32(crc, bytes.data(), bytes.size());
                if (auto written = out->write(bytes); !written) {
                    result = fs_failure(written.error());
                    break;
                }
                done += bytes.size();
                std::lock_guard lock(m_);
                budget_.archive_gave_back(bytes.size());
                wake();
            }
            if (result) {
                if (auto closed = out->close(); !closed)
                    result = fs_failure(closed.error());
            }
        }
        if (result && crc != *item.crc_to_check) {
            // Written, and not the entry's content: it goes as if it had never been written.
            (void)platform::remove_file(item.target);
            result = zip_error(Error(ErrorKind::archive, zip::kInvalidChecksum));
        }
        std::lock_guard lock(m_);
        finished(index, Done::given_back);
        wake();
        return result;
    }

    const zip::Archive& zip_;
    const std::span<const std::uint8_t> archive_;
    const platform::MappedFile* const file_;  // null for an archive in memory
    Buffer copy_piece_;  // writer only: large stored entries pass through it
    const fs::path& dest_;
    std::optional<fs::path> last_parent_;  // writer only

    const std::stop_token cancel_;
    const EntryProgress& on_entry_;

    // Everything below is guarded by m_, but for quitting_.
    std::mutex m_;
    // Waits end on flags of our own, never through a stop token: with the Windows tool chain's
    // C++ library a wait that a stop callback ends can hang for good (see Process::wait in
    // platform_windows.cpp).
    std::condition_variable cv_;
    std::unordered_map<std::size_t, Item> ready_;  // decoded entries by index
    std::size_t next_ = 0;        // the next entry to take
    std::size_t end_;             // entries from here on are not taken (end, or after a failure)
    bool broken_ = false;         // a helper failed and could not say which entry
    MemoryBudget budget_;         // decoded bytes waiting for the writer, and blocks to reuse
    zip::PageReturn pages_;       // the archive's pages, given back as entries are done
    zip::StagingFolder staging_;  // made by the first staged entry
    int waiting_ = 0;             // threads waiting on cv_
    bool writing_ = false;  // write() has begun: files may be made and archive pages given back
    bool quit_ = false;     // the pipeline goes: helpers take nothing more
    std::atomic<bool> quitting_ = false;  // quit_, read by a staging decoder between pieces
    std::size_t turn_ = 0;                // the entry the writer is at
    bool threaded_ = false;               // helpers decode beside the writer
    // The destination held something when writing began (see drop_old_file).
    bool replacing_ = false;

    // Joined by the destructor before the rest goes. The helpers never look at their stop
    // tokens: they end on quit_.
    std::vector<std::jthread> decoders_;
};

// One helper per processor besides the writer's. The writer decodes too whenever it has nothing
// to write, so on two cores both decode; a second helper there only competed with the writer
// (see docs/PERFORMANCE.md).
unsigned default_decoders() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 2 ? cores - 1 : 1;
}

// Runs a step of the extraction, turning what it throws into the error the caller is told.
template <typename Step>
Result<void> guarded(Step&& step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return out_of_memory(std::string(text::kZip) + zip::kIoError);
    } catch (const std::exception& e) {
        // A path the system cannot represent, say; the worker must get a text, not a crash.
        return zip_error(Error(ErrorKind::io, std::string(zip::kIoError) + e.what()));
    }
}

}  // namespace

// The archive (owned when it was given over), its directory and the pipeline over both.
struct PendingExtraction::State {
    Buffer owned;
    std::optional<platform::MappedFile> mapped;
    std::span<const std::uint8_t> archive;
    // Set when the archive's pages may go back as entries are done.
    zip::PageReturn::GiveBack give_back;
    fs::path dest;
    EntryProgress on_entry;
    std::optional<zip::Archive> zip;
    std::optional<Pipeline> pipeline;
    std::optional<Error> failed;  // the archive could not be opened or the pipeline set up

    void begin(unsigned decoders, std::stop_token cancel) {
        auto begun = guarded([&]() -> Result<void> {
            auto opened = zip::Archive::open(archive);
            if (!opened) return zip_error(opened.error());
            zip.emplace(std::move(*opened));
            pipeline.emplace(*zip, archive, give_back, mapped ? &*mapped : nullptr, dest,
                             std::move(cancel), on_entry);
            pipeline->start(decoders);
            return {};
        });
        if (!begun) failed = std::move(begun.error());
    }

    Result<void> write() {
        if (failed) return std::unexpected(std::move(*failed));
        return guarded([&] { return pipeline->write(); });
    }
};

PendingExtraction::PendingExtraction(Buffer archive, fs::path dest, std::stop_token cancel,
                                     EntryProgress on_entry)
    : state_(std::make_unique<State>()) {
    state_->owned = std::move(archive);
    state_->archive = state_->owned.span();
    state_->give_back = discard_buffer_pages;
    state_->dest = std::move(dest);
    state_->on_entry = std::move(on_entry);
    state_->begin(default_decoders(), std::move(cancel));
}

PendingExtraction::PendingExtraction(platform::MappedFile archive, fs::path dest,
                                     std::stop_token cancel, EntryProgress on_entry)
    : state_(std::make_unique<State>()) {
    state_->mapped.emplace(std::move(archive));
    state_->archive = state_->mapped->bytes();
    state_->give_back = platform::MappedFile::give_back;
    state_->dest = std::move(dest);
    state_->on_entry = std::move(on_entry);
    state_->begin(default_decoders(), std::move(cancel));
}

PendingExtraction::~PendingExtraction() = default;

Result<void> PendingExtraction::write() {
    if (!state_) return fail(ErrorKind::other, std::string(text::kZip) + zip::kIoError);
    auto written = state_->write();
    state_.reset();  // helpers joined, memory given back
    return written;
}

namespace {

Result<void> extract_now(std::span<const std::uint8_t> archive, const fs::path& dest,
                         unsigned decoders) {
    PendingExtraction::State state;
    state.archive = archive;
    state.dest = dest;
    state.begin(decoders, {});
    return state.write();
}

}  // namespace

Result<void> extract_zip(std::span<const std::uint8_t> archive, const fs::path& dest) {
    return extract_now(archive, dest, default_decoders());
}

Result<void> extract_zip(Buffer archive, const fs::path& dest, std::stop_token cancel,
                         const EntryProgress& on_entry) {
    return PendingExtraction(std::move(archive), dest, std::move(cancel), on_entry).write();
}

Result<void> zip::extract_using(std::span<const std::uint8_t> archive, const fs::path& dest,
                                unsigned decoders) {
    return extract_now(archive, dest, decoders);
}

}  // namespace zel_launcher::net
