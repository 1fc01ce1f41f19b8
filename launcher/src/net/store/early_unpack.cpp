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
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint16_t kEncrypted = 0x0001 | 0x0040;
constexpr std::uint16_t kMethodAes = 99;
// The file is mapped anew once this much more has arrived (or the entry needs it), so that a
// build of small entries is not mapped once per entry.
constexpr std::uint64_t kRemapStep = std::uint64_t{4} << 20;
constexpr auto kRemapWait = std::chrono::milliseconds(20);
// Free space the staging always leaves on the disk.
constexpr std::uint64_t kRoomLeft = std::uint64_t{64} << 20;
// How long the arrival rate is read over before it counts: at 40 MB/s, 4 MB.
constexpr auto kRateWindow = std::chrono::milliseconds(100);
// Pages of an entry go back in runs of at least this much (one system call and, with several
// threads, a TLB flush each), and this much behind where the decoding is taken to be.
constexpr std::uint64_t kGiveBackBatch = std::uint64_t{8} << 20;
constexpr std::uint64_t kInputMargin = std::uint64_t{4} << 20;

// Entries decoded without holding more than a piece: stored ones and the methods that decode
// in pieces; the others wait for the unpacking after the digest.
bool stageable(const zip::EntryInfo& e) {
    if ((e.flags & kEncrypted) || e.method == kMethodAes || !zip::method_supported(e.method))
        return false;
    if (e.name.empty() || e.name.back() == '/' || e.name.back() == '\\') return false;
    if (e.method == 0) return e.compressed_size == e.uncompressed_size;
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

EarlyUnpack::EarlyUnpack(const DownloadFile& download, fs::path product_folder)
    : download_(download), folder_(folder_in(product_folder)) {
    clear_stale(product_folder);
}

EarlyUnpack::~EarlyUnpack() {
    drop();
}

void EarlyUnpack::start(std::uint64_t have, std::optional<std::uint64_t> total) {
    stop();
    {
        std::lock_guard lock(m_);
        have_ = have;
        total_ = total;
        rate_since_ = Clock::now();
        rate_from_ = have;
        rate_started_ = false;
        rate_known_ = false;
        want_ = kNothing;
        fast_ = false;
    }
    thread_ = std::jthread([this](std::stop_token stop) { follow(std::move(stop)); });
}

void EarlyUnpack::arrived(std::uint64_t have) {
    bool wake = false;
    {
        std::lock_guard lock(m_);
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
    if (wake) cv_.notify_one();
}

void EarlyUnpack::stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    cv_.notify_all();
    thread_.join();
}

void EarlyUnpack::drop() {
    stop();
    std::lock_guard lock(m_);
    staged_.clear();
    if (folder_made_) platform::remove_tree(folder_);
    folder_made_ = false;
}

std::size_t EarlyUnpack::staged() const {
    std::lock_guard lock(m_);
    return staged_.size();
}

bool EarlyUnpack::fast_line(std::stop_token& stop) {
    std::unique_lock lock(m_);
    // Nothing is staged before the rate is known: on loopback a whole build can arrive in less
    // time than a decoder takes for one large entry, and what it staged then only competes
    // with the unpacking after the digest.
    if (!rate_known_) {
        want_ = 0;  // any byte
        const bool started = cv_.wait(lock, stop, [&] { return rate_started_; });
        want_ = kNothing;
        if (!started) return true;
        cv_.wait_until(lock, stop, rate_since_ + kRateWindow, [] { return false; });
    }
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
        std::unique_lock lock(m_);
        if (total_ && end > *total_) return false;  // beyond the body: no entry of this archive
        std::uint64_t more = map ? map->bytes().size() + kRemapStep : end;
        if (total_) more = std::min(more, *total_);
        want_ = end;
        const bool there = cv_.wait(lock, stop, [&] { return have_ >= end; });
        want_ = kNothing;
        if (!there) return false;
        // A few moments for more to come, so that a build of small entries is not mapped once
        // per entry; the entry never waits long for bytes it does not need.
        if (more > have_) {
            want_ = more;
            cv_.wait_for(lock, stop, kRemapWait, [&] { return have_ >= more; });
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
    std::uint64_t pos = 0;
    std::uint64_t released = 0;  // the pages before this went back
    for (;;) {
        if (!wait_for(pos + 4, map, stop)) return;
        auto read = zip::read_local_header(map->bytes().subspan(pos));
        if (read.state == zip::LocalRead::State::more) {
            if (!wait_for(pos + read.need, map, stop)) return;
            read = zip::read_local_header(map->bytes().subspan(pos));
        }
        // The directory, or bytes that are no local header: nothing more to follow.
        if (read.state != zip::LocalRead::State::header) return;
        // Without its sizes the next header cannot be found short of decoding this entry.
        if (!read.header.sizes_known) return;
        zip::EntryInfo info = std::move(read.header.info);
        info.header_offset = pos;
        info.data_offset += pos;
        if (info.compressed_size > UINT64_MAX - info.data_offset) return;
        const std::uint64_t end = info.data_offset + info.compressed_size;
        if (!wait_for(end, map, stop)) return;
        if (stageable(info) && !fast_line(stop))
            stage(info,
                  map->bytes().subspan(static_cast<std::size_t>(info.data_offset),
                                       static_cast<std::size_t>(info.compressed_size)),
                  stop);
        if (stop.stop_requested()) return;
        // The entries' pages are done with: they go back from the process, in runs (a remap
        // lets go of the rest).
        if (end - released >= kGiveBackBatch) {
            platform::MappedFile::give_back(map->bytes().data() + released,
                                            static_cast<std::size_t>(end - released));
            released = end;
        }
        pos = end;
    }
}

void EarlyUnpack::stage(const zip::EntryInfo& info, std::span<const std::uint8_t> data,
                        std::stop_token& stop) {
    fs::path file;
    {
        std::unique_lock lock(m_);
        // The download comes first: the staging takes only room the rest of the body leaves.
        // The disk is asked without the lock, which the receiving thread takes for every piece.
        const std::uint64_t rest = total_ && *total_ > have_ ? *total_ - have_ : 0;
        lock.unlock();
        const auto free = platform::free_space(folder_.parent_path());
        if (!free || *free < rest + info.uncompressed_size + kRoomLeft) return;
        lock.lock();
        if (!folder_made_) {
            if (!platform::create_folders(folder_)) return;
            folder_made_ = true;
        }
        file = folder_ / std::to_string(staged_.size());
    }
    auto out = platform::OutFile::create_new(file);
    if (!out) return;
    // The entry's pages go back as the decoding leaves them behind, so that a large entry
    // holds no more of the download in the process than a small one. A decoder's place in its
    // input is not told; it is taken to move with the output, less a margin, and a page given
    // back too early is only read again from the file cache.
    std::size_t given = 0;
    const auto give_back_to = [&](std::uint64_t upto) {
        if (upto > data.size()) upto = data.size();
        if (upto < given + kGiveBackBatch) return;
        platform::MappedFile::give_back(data.data() + given,
                                        static_cast<std::size_t>(upto) - given);
        given = static_cast<std::size_t>(upto);
    };
    std::uint64_t made = 0;
    std::uint32_t crc = 0;
    bool written = true;
    const auto write = [&](std::span<const std::uint8_t> bytes) {
        crc = zip::crc32(crc, bytes);
        written = written && out->write(bytes).has_value();
        made += bytes.size();
        const std::uint64_t used =
            info.uncompressed_size == 0
                ? 0
                : static_cast<std::uint64_t>(
                      static_cast<double>(data.size()) *
                      (static_cast<double>(made) / static_cast<double>(info.uncompressed_size)));
        if (used > kInputMargin) give_back_to(used - kInputMargin);
        return written && !stop.stop_requested();
    };
    bool decoded = true;
    if (info.method == 0) {
        for (std::size_t at = 0; decoded && at < data.size(); at += kWritePiece)
            decoded = write(data.subspan(at, std::min(kWritePiece, data.size() - at)));
    } else {
        if (piece_.capacity() == 0 && !piece_.reserve(zip::kPieceMax)) decoded = false;
        decoded = decoded && zip::decode_pieces(info.method, info.flags, data,
                                                info.uncompressed_size, piece_, write)
                                 .has_value();
    }
    const bool closed = out->close().has_value();
    if (!decoded || !written || !closed || crc != info.crc32) {
        (void)platform::remove_file(file);
        return;
    }
    std::lock_guard lock(m_);
    staged_.push_back(Staged{info, std::move(file)});
}

std::vector<bool> EarlyUnpack::move_into(const zip::Archive& zip, const fs::path& dir) {
    stop();
    std::vector<bool> moved(zip.size(), false);
    std::lock_guard lock(m_);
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
        if (!platform::create_folders(targets[i]->parent_path())) continue;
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
