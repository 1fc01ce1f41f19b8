#include "net/store/early_unpack.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "net/zip/entry_writer.hpp"
#include "net/zip/format.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The largest entry of a method that decodes only whole that the staging holds in memory.
constexpr std::uint64_t kWholeStaged = std::uint64_t{8} << 20;
// The file is mapped anew once this much more has arrived (or the entry needs it), so that a
// build of small entries is not mapped once per entry.
constexpr std::uint64_t kRemapStep = std::uint64_t{4} << 20;
constexpr auto kRemapWait = std::chrono::milliseconds(20);
// Free space the staging always leaves on the disk.
constexpr std::uint64_t kRoomLeft = std::uint64_t{64} << 20;
// How long the arrival rate is read over before it counts: at 40 MB/s, 4 MB.
constexpr auto kRateWindow = std::chrono::milliseconds(100);
// Pages of an entry go back in runs of at least this much (one system call and, with several
// threads, a TLB flush each), and this much behind where the decoder has read to.
constexpr std::uint64_t kGiveBackBatch = std::uint64_t{8} << 20;
constexpr std::uint64_t kInputMargin = std::uint64_t{4} << 20;
// A decoder is handed the arrived bytes of its entry this much at a time.
constexpr std::uint64_t kInputRun = std::uint64_t{8} << 20;
// Once the body is whole, an entry under way is finished when no more of its data than this
// is left to decode; a larger rest is unpacked after the digest, beside the other entries.
constexpr std::uint64_t kFinishLeft = std::uint64_t{8} << 20;

// Entries decoded without holding more than a piece: stored ones and the methods that decode
// in pieces, and small Deflate64 ones, which decode only whole, once their bytes are all there.
bool stageable(const zip::EntryInfo& e) {
    return zip::can_stage(e) &&
           (e.method != zip::kDeflate64 || e.uncompressed_size <= kWholeStaged);
}

}  // namespace

fs::path EarlyUnpack::folder_in(const fs::path& product_folder) {
    return product_folder / ".zel-early";
}

void EarlyUnpack::clear_stale(const fs::path& product_folder) {
    // Staged files are known by this object's list alone, never by what lies in the folder; a
    // link in the folder's place goes as a link.
    platform::remove_tree(folder_in(product_folder));
}

EarlyUnpack::EarlyUnpack(const DownloadFile& download, const fs::path& product_folder)
    : download_(download),
      product_folder_(product_folder),
      folder_(zip::StagingFolder::Named{folder_in(product_folder)}) {}

EarlyUnpack::~EarlyUnpack() {
    drop();
}

void EarlyUnpack::start(std::uint64_t have, std::optional<std::uint64_t> total) {
    stop();
    {
        std::lock_guard lock(thread_.mutex());
        have_ = have;
        total_ = total;
        rate_since_ = Clock::now();
        rate_from_ = have;
        rate_started_ = false;
        rate_known_ = false;
        want_ = kNothing;
        fast_ = false;
        finishing_ = false;
    }
    thread_.start([this](std::stop_token stop) { follow(std::move(stop)); });
}

void EarlyUnpack::arrived(std::uint64_t have) {
    bool wake = false;
    {
        std::lock_guard lock(thread_.mutex());
        // The rate is read from the first bytes on, not from the request, whose answer may
        // take longer to come than the whole body takes to arrive.
        if (!rate_started_) {
            rate_started_ = true;
            rate_since_ = Clock::now();
            rate_from_ = have_;
        }
        have_ = have;
        // The thread is woken only when what it waits for is there: woken for every piece of
        // the body, it would take the lock as often as the receiving thread does.
        wake = have_ >= want_;
    }
    if (wake) thread_.notify_one();
}

void EarlyUnpack::stop() {
    thread_.stop();
}

void EarlyUnpack::finish() {
    if (thread_.count() == 0) return;
    {
        std::lock_guard lock(thread_.mutex());
        finishing_ = true;
        if (!total_) total_ = have_;  // nothing more comes: no wait for bytes beyond these
    }
    thread_.notify_all();
    thread_.join();
}

void EarlyUnpack::drop() {
    stop();
    std::lock_guard lock(thread_.mutex());
    staged_.clear();
    folder_.remove();
}

std::size_t EarlyUnpack::staged() const {
    std::lock_guard lock(thread_.mutex());
    return staged_.size();
}

bool EarlyUnpack::fast_line(std::stop_token& stop) {
    std::unique_lock lock(thread_.mutex());
    // Nothing is staged before the rate is known: on loopback a whole build can arrive in less
    // time than a decoder takes for one large entry, and what it staged then only competes
    // with the unpacking after the digest.
    if (!rate_known_) {
        want_ = 0;  // any byte
        const bool started = thread_.wait(lock, stop, [&] { return rate_started_ || finishing_; });
        want_ = kNothing;
        if (!started || finishing_) return true;
        thread_.wait_until(lock, stop, rate_since_ + kRateWindow, [&] { return finishing_; });
    }
    if (finishing_) return true;
    const auto now = Clock::now();
    const auto spent = now - rate_since_;
    if (spent >= kRateWindow) {
        const double seconds = std::chrono::duration<double>(spent).count();
        fast_ = static_cast<double>(have_ - rate_from_) / seconds > static_cast<double>(kFastLine);
        rate_since_ = now;
        rate_from_ = have_;
        rate_known_ = true;
    }
    return fast_;
}

bool EarlyUnpack::wait_for(std::uint64_t end, std::optional<platform::MappedFile>& map,
                           std::stop_token& stop) {
    if (map && map->bytes().size() >= end) return true;
    {
        std::unique_lock lock(thread_.mutex());
        if (total_ && end > *total_) return false;  // beyond the body: no entry of this archive
        std::uint64_t more = map ? map->bytes().size() + kRemapStep : end;
        if (total_) more = std::min(more, *total_);
        want_ = end;
        const bool there =
            thread_.wait(lock, stop, [&] { return have_ >= end || (finishing_ && end > *total_); });
        want_ = kNothing;
        if (!there || have_ < end) return false;
        // A few moments for more to come, so that a build of small entries is not mapped once
        // per entry; the entry never waits long for bytes it does not need.
        if (more > have_) {
            want_ = more;
            thread_.wait_until(lock, stop, Clock::now() + kRemapWait,
                               [&] { return have_ >= more || finishing_; });
            want_ = kNothing;
        }
        if (stop.stop_requested()) return false;
    }
    map.reset();
    auto mapped = download_.map();
    if (!mapped) return false;
    map.emplace(std::move(*mapped));
    return map->bytes().size() >= end;
}

void EarlyUnpack::follow(std::stop_token stop) {
    std::optional<platform::MappedFile> map;
    std::uint64_t released = 0;  // the pages before this went back
    const auto give_back_to = [&](std::uint64_t upto) {
        if (!map || upto < released + kGiveBackBatch) return;
        upto = std::min<std::uint64_t>(upto, map->bytes().size());
        platform::MappedFile::give_back(map->bytes().data() + released,
                                        static_cast<std::size_t>(upto - released));
        released = upto;
    };
    using Kind = zip::LocalWalk::Step::Kind;
    zip::LocalWalk walk;
    for (;;) {
        {
            // The body is whole: what is left is the unpacking's, with every core.
            std::lock_guard lock(thread_.mutex());
            if (finishing_) return;
        }
        const zip::LocalWalk::Step step =
            walk.next(map ? zip::ArchiveBytes{map->bytes(), 0} : zip::ArchiveBytes{});
        if (step.kind == Kind::end) return;
        if (step.kind == Kind::need) {
            if (!wait_for(step.to, map, stop)) return;
            continue;
        }
        if (step.kind == Kind::descriptor) {
            give_back_to(*step.entry.end);
            continue;
        }
        const zip::LocalEntry& entry = step.entry;
        if (entry.sizes_known) {
            if (stageable(entry.info) && !fast_line(stop))
                (void)stage(entry, map, stop, give_back_to);
            if (stop.stop_requested() || !wait_for(*entry.end, map, stop)) return;
            give_back_to(*entry.end);
            continue;
        }
        // Without its sizes the next header lies where the entry's data ends: found only by
        // decoding it, and only for a stream that ends by itself.
        if (!zip::ends_by_itself(entry.info) || fast_line(stop)) return;
        const auto used = stage(entry, map, stop, give_back_to);
        if (!used) return;
        walk.data_took(*used);
    }
}

std::optional<std::uint64_t> EarlyUnpack::stage(
    const zip::LocalEntry& entry, std::optional<platform::MappedFile>& map, std::stop_token& stop,
    const std::function<void(std::uint64_t)>& give_back_to) {
    const zip::EntryInfo& info = entry.info;
    // Where its data ends; nullopt for a Deflate stream followed by its data descriptor.
    const std::optional<std::uint64_t> end = entry.sizes_known ? entry.end : std::nullopt;
    fs::path file;
    std::uint64_t limit = info.uncompressed_size;
    {
        std::unique_lock lock(thread_.mutex());
        // The download comes first: the staging takes only room the rest of the body leaves.
        // The disk is asked without the lock, which the receiving thread takes for every piece.
        const std::uint64_t rest = total_ && *total_ > have_ ? *total_ - have_ : 0;
        lock.unlock();
        const auto free = platform::free_space(product_folder_);
        if (!free || *free < rest + kRoomLeft || (end && *free - rest - kRoomLeft < limit))
            return std::nullopt;
        if (!end) limit = *free - rest - kRoomLeft;  // an entry of unknown size: what is free
        lock.lock();
        auto folder = folder_.get();
        if (!folder) return std::nullopt;
        file = *folder / std::to_string(serial_++);
    }
    if (piece_.capacity() == 0 && !piece_.reserve(zip::kPieceMax)) return std::nullopt;
    // The entry's bytes as they arrive, a run at a time, so that the pages behind the
    // decoding go back as it leaves them and a large entry holds no more of the download in
    // the process than a small one. Once the body is whole, the entry is finished only when
    // little of it is left: otherwise the unpacking does it beside the others.
    std::optional<std::uint64_t> cap;
    const zip::GrowingInput input = [&](std::uint64_t used, std::span<const std::uint8_t>& in,
                                        bool& last) {
        const std::uint64_t at = info.data_offset + used;
        if (at > kInputMargin) give_back_to(at - kInputMargin);
        std::uint64_t want = info.data_offset + in.size() + 1;
        std::uint64_t upto = std::max(want, at + kInputRun);
        if (end) {
            want = std::min(want, *end);
            upto = std::min(upto, *end);
        }
        if (!cap) {
            std::lock_guard lock(thread_.mutex());
            if (finishing_) {
                if (end && *end - at > kFinishLeft) return false;
                cap = end ? *end : at + kFinishLeft;
            }
        }
        if (cap && want > *cap) return false;
        if (!wait_for(want, map, stop)) return false;
        upto = std::min<std::uint64_t>(upto, map->bytes().size());
        in = map->bytes().subspan(static_cast<std::size_t>(info.data_offset),
                                  static_cast<std::size_t>(upto - info.data_offset));
        last = end && upto == *end;
        return true;
    };
    zip::Staged staged = zip::stage(info, entry.sizes_known, input, limit, file, piece_, stop);
    if (!staged.file) return staged.used;
    zip::DecodedEntry decoded{info, std::move(file)};
    if (!end) {
        // Known from the decoding; the directory must say the same.
        decoded.info.crc32 = staged.crc32;
        decoded.info.uncompressed_size = staged.size;
        decoded.info.compressed_size = *staged.used;
    }
    std::lock_guard lock(thread_.mutex());
    staged_.push_back(std::move(decoded));
    return staged.used;
}

std::vector<bool> EarlyUnpack::move_into(const zip::Archive& zip, const fs::path& dir) {
    stop();
    std::vector<bool> moved(zip.size(), false);
    std::lock_guard lock(thread_.mutex());
    for (const zip::ConfirmedEntry& c : zip::confirmed_entries(zip, staged_, dir)) {
        // Never moved through a link on the way; a link at the target itself is replaced as
        // a name.
        if (!platform::create_folders_below(dir, c.target.parent_path())) continue;
        if (!platform::replace_file(c.decoded->file, c.target)) continue;
        moved[c.index] = true;
    }
    staged_.clear();
    folder_.remove();
    return moved;
}

}  // namespace zel_launcher::net
