#include "net/store/early_unpack.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "net/core/ascii.hpp"
#include "net/core/files.hpp"
#include "net/zip/decoders.hpp"
#include "net/zip/entry_plan.hpp"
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

// An entry that is a file and not encrypted.
bool plain_file(const zip::EntryInfo& e) {
    return !zip::is_encrypted(e.flags, e.method) && !zip::is_folder_name(e.name);
}

// Entries decoded without holding more than a piece: stored ones and the methods that decode
// in pieces (and small Deflate64 ones); the others wait for the unpacking after the digest.
bool stageable(const zip::EntryInfo& e) {
    if (!plain_file(e) || !zip::method_supported(e.method)) return false;
    if (e.method == zip::kStored) return e.compressed_size == e.uncompressed_size;
    // Deflate64 decodes only whole: small entries of it, once their bytes are all there.
    if (e.method == zip::kDeflate64) return e.uncompressed_size <= kWholeStaged;
    if (!zip::decodes_in_pieces(e.method)) return false;
    const auto bound = zip::max_decoded_size(e.method, e.compressed_size);
    return bound && e.uncompressed_size <= *bound;
}

// What a staged entry's path is compared by: two names that may reach one file (letter case on
// Windows, "a/../b") count as one.
std::string key_of(const fs::path& target) {
    std::string key = platform::path_to_utf8(target.lexically_normal());
    for (char& c : key) c = c == '\\' ? '/' : ascii_lower(c);
    return key;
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
    : download_(download), folder_(folder_in(product_folder)) {}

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
    if (folder_made_) platform::remove_tree(folder_);
    folder_made_ = false;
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

namespace {

std::uint32_t le32_at(std::span<const std::uint8_t> b, std::uint64_t at) {
    return zip::le32(b.data() + at);
}
std::uint64_t le64_at(std::span<const std::uint8_t> b, std::uint64_t at) {
    return zip::le64(b.data() + at);
}

// Whether a record of the archive begins at `at`: a local header, the directory, or the
// ZIP64 end records.
bool record_at(std::span<const std::uint8_t> b, std::uint64_t at) {
    if (at + 4 > b.size()) return false;
    const std::uint32_t sig = le32_at(b, at);
    return sig == zip::kLocalSig || sig == zip::kCentralSig || sig == zip::kZip64EndSig ||
           sig == zip::kEndSig;
}

// An entry with a data descriptor the staging decodes without knowing its sizes: Deflate,
// whose stream ends by itself.
bool stageable_without_sizes(const zip::EntryInfo& e) {
    return e.method == zip::kDeflate && plain_file(e);
}

}  // namespace

void EarlyUnpack::follow(std::stop_token stop) {
    std::optional<platform::MappedFile> map;
    std::uint64_t pos = 0;
    std::uint64_t released = 0;  // the pages before this went back
    const auto give_back_to = [&](std::uint64_t upto) {
        if (!map || upto < released + kGiveBackBatch) return;
        upto = std::min<std::uint64_t>(upto, map->bytes().size());
        platform::MappedFile::give_back(map->bytes().data() + released,
                                        static_cast<std::size_t>(upto - released));
        released = upto;
    };
    for (;;) {
        {
            // The body is whole: what is left is the unpacking's, with every core.
            std::lock_guard lock(thread_.mutex());
            if (finishing_) return;
        }
        if (!wait_for(pos + 4, map, stop)) return;
        auto read = zip::read_local_header(map->bytes().subspan(pos));
        if (read.state == zip::LocalRead::State::more) {
            if (!wait_for(pos + read.need, map, stop)) return;
            read = zip::read_local_header(map->bytes().subspan(pos));
        }
        // The directory, or bytes that are no local header: nothing more to follow.
        if (read.state != zip::LocalRead::State::header) return;
        zip::EntryInfo info = std::move(read.header.info);
        info.header_offset = pos;
        info.data_offset += pos;
        if (read.header.sizes_known) {
            if (info.compressed_size > UINT64_MAX - info.data_offset) return;
            const std::uint64_t end = info.data_offset + info.compressed_size;
            if (stageable(info) && !fast_line(stop))
                (void)stage(info, end, map, stop, give_back_to);
            if (stop.stop_requested() || !wait_for(end, map, stop)) return;
            give_back_to(end);
            pos = end;
            continue;
        }
        // Without its sizes the next header lies where the entry's data ends: found only by
        // decoding it, which a Deflate stream tells by itself. Its data descriptor then holds
        // the CRC-32 and sizes, with or without a signature, in four or eight bytes each.
        if (!stageable_without_sizes(info) || fast_line(stop)) return;
        auto used = stage(info, std::nullopt, map, stop, give_back_to);
        if (!used) return;
        const std::uint64_t after = info.data_offset + *used;
        if (!wait_for(after + 4, map, stop)) return;
        const std::uint64_t fields =
            le32_at(map->bytes(), after) == zip::kDescriptorSig ? after + 4 : after;
        std::optional<std::uint64_t> next;
        for (const std::uint64_t width : {4u, 8u}) {
            const std::uint64_t at = fields + 4 + 2 * width;
            // The next record's signature must be there to tell the two forms apart; the end
            // of the body reached before it is no record.
            if (!wait_for(at + 4, map, stop)) break;
            const auto b = map->bytes();
            const std::uint64_t packed =
                width == 4 ? le32_at(b, fields + 4) : le64_at(b, fields + 4);
            if (packed == *used && record_at(b, at)) {
                next = at;
                break;
            }
        }
        if (!next) return;
        give_back_to(*next);
        pos = *next;
    }
}

std::optional<std::uint64_t> EarlyUnpack::stage(
    const zip::EntryInfo& info, std::optional<std::uint64_t> end,
    std::optional<platform::MappedFile>& map, std::stop_token& stop,
    const std::function<void(std::uint64_t)>& give_back_to) {
    fs::path file;
    std::uint64_t limit = info.uncompressed_size;
    {
        std::unique_lock lock(thread_.mutex());
        // The download comes first: the staging takes only room the rest of the body leaves.
        // The disk is asked without the lock, which the receiving thread takes for every piece.
        const std::uint64_t rest = total_ && *total_ > have_ ? *total_ - have_ : 0;
        lock.unlock();
        const auto free = platform::free_space(folder_.parent_path());
        if (!free || *free < rest + kRoomLeft || (end && *free - rest - kRoomLeft < limit))
            return std::nullopt;
        if (!end) limit = *free - rest - kRoomLeft;  // an entry of unknown size: what is free
        lock.lock();
        if (!folder_made_) {
            if (!platform::create_folders(folder_)) return std::nullopt;
            folder_made_ = true;
        }
        file = folder_ / std::to_string(serial_++);
    }
    auto out = platform::OutFile::create_new(file);
    if (!out) return std::nullopt;
    std::uint64_t made = 0;
    std::uint32_t crc = 0;
    bool written = true;
    const auto write = [&](std::span<const std::uint8_t> bytes) {
        crc = zip::crc32(crc, bytes);
        made += bytes.size();
        if (written) written = out->write(bytes).has_value();
        // An entry of unknown size that cannot be written is still decoded to find its end.
        return (written || !end) && !stop.stop_requested();
    };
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
    std::optional<std::uint64_t> used;
    if (info.method == zip::kDeflate64) {
        // Whole, once all its bytes are there.
        std::span<const std::uint8_t> in;
        bool last = false;
        while (!last)
            if (!input(in.size(), in, last)) break;
        Buffer whole;
        if (last && zip::decode_into(info.method, info.flags, in, info.uncompressed_size, whole)) {
            bool going = true;
            for (std::size_t at = 0; going && at < whole.size(); at += kWritePiece)
                going = write(whole.span().subspan(at, std::min(kWritePiece, whole.size() - at)));
            if (going) used = in.size();
        }
    } else if (info.method == zip::kStored) {
        // Stored: the bytes themselves, a run at a time.
        std::span<const std::uint8_t> in;
        bool last = false, going = true;
        std::size_t at = 0;
        while (going && !last) {
            if (!input(at, in, last)) break;
            while (going && at < in.size()) {
                const std::size_t n = std::min(kWritePiece, in.size() - at);
                going = write(in.subspan(at, n));
                at += n;
            }
        }
        if (going && last && at == in.size()) used = at;
    } else {
        if (piece_.capacity() == 0 && !piece_.reserve(zip::kPieceMax)) return std::nullopt;
        auto r = zip::decode_arriving(info.method, info.flags, input,
                                      end ? std::optional(info.uncompressed_size) : std::nullopt,
                                      limit, piece_, write);
        if (r) used = *r;
    }
    const bool closed = out->close().has_value();
    const bool whole = used && written && closed &&
                       (!end || (crc == info.crc32 && made == info.uncompressed_size));
    if (!whole) {
        (void)platform::remove_file(file);
        return used;
    }
    zip::EntryInfo staged = info;
    if (!end) {
        // Known from the decoding; the directory must say the same.
        staged.crc32 = crc;
        staged.uncompressed_size = made;
        staged.compressed_size = *used;
    }
    std::lock_guard lock(thread_.mutex());
    staged_.push_back(Staged{staged, std::move(file)});
    return used;
}

std::vector<bool> EarlyUnpack::move_into(const zip::Archive& zip, const fs::path& dir) {
    stop();
    std::vector<bool> moved(zip.size(), false);
    std::lock_guard lock(thread_.mutex());
    if (staged_.empty()) {
        if (folder_made_) platform::remove_tree(folder_);
        folder_made_ = false;
        return moved;
    }
    // Where every entry goes; a path that two entries reach, or that holds another entry
    // below it, is left to the unpacking, which deals with such entries in the directory's
    // order as it always did.
    std::vector<std::optional<fs::path>> targets(zip.size());
    std::map<std::string, int> uses;
    std::set<std::string> parents;
    for (std::size_t i = 0; i < zip.size(); ++i) {
        auto file = zip.by_index(i);
        if (!file) continue;
        targets[i] = zip::target_of(*file, dir);
        if (!targets[i]) continue;
        const std::string key = key_of(*targets[i]);
        ++uses[key];
        for (fs::path up = targets[i]->lexically_normal().parent_path();
             up.has_relative_path() && up != up.parent_path(); up = up.parent_path())
            if (!parents.insert(key_of(up)).second) break;
    }
    std::map<std::uint64_t, Staged*> by_offset;
    for (Staged& s : staged_) by_offset.emplace(s.info.header_offset, &s);
    for (std::size_t i = 0; i < zip.size(); ++i) {
        const zip::EntryInfo& e = zip.info(i);
        auto found = by_offset.find(e.header_offset);
        if (found == by_offset.end() || !targets[i]) continue;
        const zip::EntryInfo& s = found->second->info;
        const bool same =
            e.local == zip::EntryInfo::LocalState::ok && s.name == e.name && s.flags == e.flags &&
            s.method == e.method && s.crc32 == e.crc32 && s.compressed_size == e.compressed_size &&
            s.uncompressed_size == e.uncompressed_size && s.data_offset == e.data_offset;
        const std::string key = key_of(*targets[i]);
        if (!same || uses[key] != 1 || parents.contains(key)) continue;
        // Never moved through a link on the way; a link at the target itself is replaced as
        // a name.
        if (!platform::create_folders_below(dir, targets[i]->parent_path())) continue;
        if (!platform::replace_file(found->second->file, *targets[i])) continue;
        moved[i] = true;
        by_offset.erase(found);  // one staged file serves one entry
    }
    staged_.clear();
    platform::remove_tree(folder_);
    folder_made_ = false;
    return moved;
}

}  // namespace zel_launcher::net
