#include "net/zip/extract.hpp"

#include <algorithm>
#include <exception>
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

#include "net/core/files.hpp"
#include "net/core/worker_threads.hpp"
#include "net/zip/budget.hpp"
#include "net/zip/entry_plan.hpp"
#include "net/zip/entry_writer.hpp"
#include "net/zip/page_return.hpp"
#include "net/zip/reader.hpp"
#include "net/zip/staging.hpp"
#include "platform/disk.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

// The scheduling. Entries are decoded on helper threads while the calling thread writes the
// ones before them, in archive order, and decodes the next ones itself while it has nothing to
// write. The memory decoded entries may hold meanwhile is the budget's (net/zip/budget.hpp);
// what each entry becomes is the entry plan's (net/zip/entry_plan.hpp), and its writing the
// entry writer's (net/zip/entry_writer.hpp).
using zip::Item;
using zip::MemoryBudget;
using zip::Plan;
using zip::Staging;
using zip::zip_error;
using Done = zip::PageReturn::Done;
constexpr unsigned kMaxDecoders = 8;

// A staged entry is moved over what stands at its path only at its turn. A file there from an
// earlier run goes before the new one is staged, so that the two never take the disk at once:
// the installer's space check counts the old file as given back. Only a file of the
// destination's own: one reached through a link on the way is no file of ours.
void drop_old_file(const fs::path& dest, const fs::path& target) {
    if (!link_on_way(dest, target) && platform::file_on_disk(target))
        (void)platform::remove_file(target);
}

std::size_t discard_buffer_pages(const std::uint8_t* p, std::size_t n) {
    return platform::discard_pages(const_cast<std::uint8_t*>(p), n);
}

class Pipeline final : private zip::EntryWriter::Account {
  public:
    // give_back returns the archive's pages to the system as entries are done with; empty
    // when the caller keeps the archive. file, where the archive is one mapped, is read past
    // the mapping for large stored entries, into one buffer of the writer's.
    Pipeline(const zip::Archive& zip, std::span<const std::uint8_t> archive,
             zip::PageReturn::GiveBack give_back, const platform::MappedFile* file,
             const fs::path& dest, std::stop_token cancel, const EntryProgress& on_entry,
             const EntryFilter& only)
        : zip_(zip),
          dest_(dest),
          cancel_(std::move(cancel)),
          on_entry_(on_entry),
          only_(only),
          writer_(archive, file, dest, cancel_, *this),
          end_(zip.size()),
          pages_(zip, archive, std::move(give_back)),
          staging_(dest) {}

    // However the work ended (done, failed, thrown or never written), the helpers are stopped
    // (a staged entry between two pieces, any other once it is decoded) and joined before
    // anything they use goes.
    ~Pipeline() { helpers_.stop(); }

    // Starts the decoding helpers. Until write(), they only decode into memory: nothing is
    // written and the archive's pages stay as they are, so the caller may still read it.
    void start(unsigned wanted) {
        wanted = std::min(wanted, kMaxDecoders);
        for (unsigned n = 0; n < wanted && zip_.size() > helpers_.count(); ++n) {
            try {
                helpers_.start([this](std::stop_token stop) { decode_all(stop); });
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
        const bool threaded = helpers_.count() != 0;
        {
            std::lock_guard lock(helpers_.mutex());
            writing_ = true;
            replacing_ = replacing;
            threaded_ = threaded;
            budget_.archive_gave_back(pages_.start());
        }
        helpers_.notify_all();  // staged entries wait for writing to begin
        return write_all(threaded);
    }

  private:
    // ---- decoding side ----

    void decode_all(const std::stop_token& stop) {
        std::optional<std::size_t> taken;
        try {
            std::unique_lock lock(helpers_.mutex());
            while (decode_next(lock, taken, stop)) {
            }
        } catch (const std::exception& e) {
            // The entry this thread had taken (or the next one) fails; entries before it are
            // still written, none after it.
            std::lock_guard lock(helpers_.mutex());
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
        helpers_.notify_all();
    }

    // Whether the next entry may be taken now: its memory is free, and a staged one writes a
    // file, which waits for write(). A staged entry holds one piece, and a thread one entry at
    // a time, so it never waits for memory: a large entry decoding whole does not keep the
    // next large one from decoding beside it.
    bool can_take(std::size_t index) const {
        const Plan plan = zip::plan_for(zip_.info(index), budget_);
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
        if (waiting_ > 0) helpers_.notify_all();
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
    // The helpers stop when the pipeline goes (their stop tokens); the writer, whose token
    // never stops, by not asking for more.
    bool decode_next(std::unique_lock<std::mutex>& lock, std::optional<std::size_t>& taken,
                     const std::stop_token& stop) {
        taken.reset();
        // Entries are taken, and their memory granted, strictly in order: an entry that waits
        // for memory is never overtaken by a later one that would hold on to what it needs.
        ++waiting_;
        const bool ready =
            helpers_.wait(lock, stop, [&] { return next_ >= end_ || can_take(next_); });
        --waiting_;
        if (!ready || stop.stop_requested() || next_ >= end_) return false;
        const std::size_t index = next_++;
        taken = index;
        const Plan plan = zip::plan_for(zip_.info(index), budget_);
        MemoryBudget::Grant grant = budget_.take(plan.reserve);
        const std::uint64_t reserve = grant.reserved;
        Buffer buffer = std::move(grant.block);
        const Staging how = plan.how;
        // While the writer waits for a large entry, the small files decoded behind it are
        // written at once into the staging folder: on every core, while their bytes are still
        // in the cache, and the writer only moves them when it gets there. Elsewhere the writer
        // writes them itself, which costs one step less.
        const bool ahead = writing_ && threaded_ && index > turn_ && how == Staging::none &&
                           turn_ < zip_.size() &&
                           zip_.info(turn_).uncompressed_size >= zip::kStagedMin;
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
        // An entry not asked for is not even opened: its damage is no concern of this run.
        const bool asked = !only_ || only_(index);
        auto file = asked ? zip_.by_index(index) : Result<zip::File>(std::unexpected(Error()));
        if (!asked) {
            item.kind = Item::Kind::skip;
        } else if (!file) {
            failure = zip_error(file.error()).error();
        } else if (auto target = zip::target_of(*file, dest_); !target) {
            item.kind = Item::Kind::skip;
        } else {
            item.target = std::move(*target);
            if (file->is_dir()) {
                item.kind = Item::Kind::folder;
            } else if (how == Staging::pieces) {
                if (staging.empty()) {
                    failure = std::move(staging_failure);
                } else {
                    if (replacing) drop_old_file(dest_, item.target);
                    item.staged = staging / std::to_string(index);
                    if (auto staged = zip::stage(*file, item.staged, buffer, stop, cancel_);
                        !staged)
                        failure = std::move(staged.error());
                    else
                        item.kind = Item::Kind::staged;
                }
            } else if (zip::is_large_stored(file->info())) {
                item.kind = Item::Kind::file;
                item.content = file->compressed();
                item.crc_to_check = file->info().crc32;
            } else if (auto content = file->read_into(buffer); !content) {
                failure = zip_error(content.error()).error();
            } else if (ahead && !staging.empty() && content->size() <= zip::kStagedSmallMax) {
                if (replacing) drop_old_file(dest_, item.target);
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
                std::unique_lock lock(helpers_.mutex());
                turn_ = index;
                // With nothing to write yet, the writer decodes the next entry itself when its
                // memory is free, rather than wait: so every core decodes.
                std::optional<std::size_t> taken;
                while (index < end_ && !ready_.contains(index)) {
                    if (!threaded || (next_ < end_ && can_take(next_))) {
                        decode_next(lock, taken, {});
                    } else {
                        // Until an entry is ready or room is given back, which can take
                        // decoding (so the writer's turn is taken again).
                        ++waiting_;
                        helpers_.wait(lock, [&] {
                            return ready_.contains(index) || index >= end_ ||
                                   (next_ < end_ && can_take(next_));
                        });
                        --waiting_;
                    }
                }
                if (broken_) return out_of_memory(std::string(text::kZip) + zip::kIoError);
                auto found = ready_.find(index);
                if (found == ready_.end()) return {};  // index >= end_: all entries done
                item = std::move(found->second);
                ready_.erase(found);
            }
            if (auto written = writer_.write(index, item); !written) return written;
            if (on_entry_) on_entry_(index + 1, zip_.size());
        }
    }

    // ---- what the writer gives back (zip::EntryWriter::Account) ----

    bool keeps(const Buffer& block) override {
        std::lock_guard lock(helpers_.mutex());
        return budget_.keeps(block);
    }

    std::size_t give_back(std::span<const std::uint8_t> range) override {
        return pages_.give_back(range);
    }

    void returned(std::size_t freed, std::size_t archive_freed) override {
        std::lock_guard lock(helpers_.mutex());
        budget_.returned(freed);
        budget_.archive_gave_back(archive_freed);
        wake();
    }

    void written(std::size_t index, std::uint64_t reserved, Buffer block,
                 std::optional<Done> archive) override {
        std::lock_guard lock(helpers_.mutex());
        budget_.release(reserved, std::move(block));
        if (archive) finished(index, *archive);
        wake();
    }

    const zip::Archive& zip_;
    const fs::path& dest_;
    const std::stop_token cancel_;
    const EntryProgress& on_entry_;
    const EntryFilter& only_;
    zip::EntryWriter writer_;  // writer only

    // Everything below is guarded by the helpers' mutex.
    std::unordered_map<std::size_t, Item> ready_;  // decoded entries by index
    std::size_t next_ = 0;                         // the next entry to take
    std::size_t end_;             // entries from here on are not taken (end, or after a failure)
    bool broken_ = false;         // a helper failed and could not say which entry
    MemoryBudget budget_;         // decoded bytes waiting for the writer, and blocks to reuse
    zip::PageReturn pages_;       // the archive's pages, given back as entries are done
    zip::StagingFolder staging_;  // made by the first staged entry
    int waiting_ = 0;             // threads waiting on the helpers' condition
    bool writing_ = false;   // write() has begun: files may be made and archive pages given back
    std::size_t turn_ = 0;   // the entry the writer is at
    bool threaded_ = false;  // helpers decode beside the writer
    // The destination held something when writing began (see drop_old_file).
    bool replacing_ = false;

    // The decoding helpers, which end on their stop tokens, stopped and joined by the
    // destructor before the rest goes.
    WorkerThreads helpers_;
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
    EntryFilter only;
    std::optional<zip::Archive> zip;
    std::optional<Pipeline> pipeline;
    std::optional<Error> failed;  // the archive could not be opened or the pipeline set up

    void begin(unsigned decoders, std::stop_token cancel) {
        auto begun = guarded([&]() -> Result<void> {
            auto opened = zip::Archive::open(archive);
            if (!opened) return zip_error(opened.error());
            zip.emplace(std::move(*opened));
            pipeline.emplace(*zip, archive, give_back, mapped ? &*mapped : nullptr, dest,
                             std::move(cancel), on_entry, only);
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
                                     std::stop_token cancel, EntryProgress on_entry,
                                     EntryFilter only)
    : state_(std::make_unique<State>()) {
    state_->mapped.emplace(std::move(archive));
    state_->only = std::move(only);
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

Result<void> extract_zip(std::span<const std::uint8_t> archive, const fs::path& dest,
                         std::optional<unsigned> decoders) {
    PendingExtraction::State state;
    state.archive = archive;
    state.dest = dest;
    state.begin(decoders.value_or(default_decoders()), {});
    return state.write();
}

}  // namespace zel_launcher::net
