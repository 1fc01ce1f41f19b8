#include "net/zip/local_walk.hpp"

#include <map>
#include <set>
#include <string>
#include <utility>

#include "net/core/ascii.hpp"
#include "net/zip/entry_plan.hpp"
#include "net/zip/format.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net::zip {

namespace fs = std::filesystem;

namespace {

// Whether a record of the archive begins with this signature: a local header, the directory,
// or the end records.
bool is_record(std::uint32_t sig) {
    return sig == kLocalSig || sig == kCentralSig || sig == kZip64EndSig || sig == kEndSig;
}

// a + b, or the largest offset there is: a header may state any size, and no archive reaches
// that far.
std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

LocalWalk::Step need(std::uint64_t from, std::uint64_t size) {
    LocalWalk::Step step;
    step.kind = LocalWalk::Step::Kind::need;
    step.from = from;
    step.to = plus(from, size);
    return step;
}

// What two names are compared by: two that may reach one file (letter case on Windows,
// "a/../b") count as one.
std::string key_of(const fs::path& target) {
    std::string key = platform::path_to_utf8(target.lexically_normal());
    for (char& c : key) c = c == '\\' ? '/' : ascii_lower(c);
    return key;
}

}  // namespace

std::optional<std::span<const std::uint8_t>> ArchiveBytes::part(std::uint64_t a,
                                                                std::uint64_t b) const {
    if (a < from || b < a || b - from > bytes.size()) return std::nullopt;
    return bytes.subspan(static_cast<std::size_t>(a - from), static_cast<std::size_t>(b - a));
}

std::span<const std::uint8_t> ArchiveBytes::from_on(std::uint64_t a) const {
    if (a < from || a - from > bytes.size()) return {};
    return bytes.subspan(static_cast<std::size_t>(a - from));
}

LocalWalk::Step LocalWalk::next(const ArchiveBytes& here) {
    switch (state_) {
        case State::header:
            return header(here);
        case State::descriptor:
            return descriptor(here);
        case State::data:
        case State::done:
            break;
    }
    return Step{};
}

void LocalWalk::data_took(std::uint64_t used) {
    if (state_ != State::data || used > UINT64_MAX - last_.info.data_offset) return;
    last_.info.compressed_size = used;
    at_ = last_.info.data_offset + used;
    state_ = State::descriptor;
}

LocalWalk::Step LocalWalk::header(const ArchiveBytes& here) {
    LocalRead read = read_local_header(here.from_on(at_));
    if (read.state == LocalRead::State::more) return need(at_, read.need);
    // The directory, or bytes that are no local header: nothing more to follow.
    if (read.state != LocalRead::State::header) {
        state_ = State::done;
        return Step{};
    }
    Step step;
    step.kind = Step::Kind::entry;
    LocalEntry& e = step.entry;
    e.info = std::move(read.header.info);
    e.info.header_offset = at_;
    e.info.data_offset += at_;
    e.sizes_known = read.header.sizes_known;
    e.descriptor = (e.info.flags & kFlagDescriptor) != 0;
    if (e.sizes_known) {
        if (e.info.compressed_size > UINT64_MAX - e.info.data_offset) {
            state_ = State::done;
            return Step{};
        }
        e.end = e.info.data_offset + e.info.compressed_size;
        at_ = *e.end;
    } else {
        // The next header lies where the data ends, which only its decoding tells.
        last_ = e;
        state_ = State::data;
    }
    return step;
}

// The descriptor holds the CRC-32 and the two sizes, with or without a signature before them,
// in four bytes each or, in a ZIP64 archive, eight. Which form it is, the compressed size the
// decoding found and a record's signature right after it tell.
LocalWalk::Step LocalWalk::descriptor(const ArchiveBytes& here) {
    const std::uint64_t after = at_;
    const auto sig = here.part(after, plus(after, 4));
    if (!sig) return need(after, 4);
    const std::uint64_t fields = le32(sig->data()) == kDescriptorSig ? plus(after, 4) : after;
    for (const std::uint64_t width : {4u, 8u}) {
        const std::uint64_t next = plus(fields, 4 + 2 * width);
        const auto b = here.part(fields, plus(next, 4));
        // The next record's signature must be there to tell the two forms apart.
        if (!b) return need(fields, 8 + 2 * width);
        const std::uint8_t* p = b->data();
        const std::uint64_t packed = width == 4 ? le32(p + 4) : le64(p + 4);
        if (packed != last_.info.compressed_size || !is_record(le32(p + 4 + 2 * width))) continue;
        Step step;
        step.kind = Step::Kind::descriptor;
        last_.info.crc32 = le32(p);
        last_.info.uncompressed_size = width == 4 ? le32(p + 8) : le64(p + 12);
        last_.end = next;
        step.entry = last_;
        at_ = next;
        state_ = State::header;
        return step;
    }
    state_ = State::done;
    return Step{};
}

bool ends_by_itself(const EntryInfo& info) {
    return info.method == kDeflate && !is_encrypted(info.flags, info.method) &&
           !is_folder_name(info.name);
}

bool same_entry(const EntryInfo& local, const EntryInfo& directory) {
    return directory.local == EntryInfo::LocalState::ok && local.name == directory.name &&
           local.flags == directory.flags && local.method == directory.method &&
           local.crc32 == directory.crc32 && local.compressed_size == directory.compressed_size &&
           local.uncompressed_size == directory.uncompressed_size &&
           local.header_offset == directory.header_offset &&
           local.data_offset == directory.data_offset;
}

std::vector<ConfirmedEntry> confirmed_entries(const Archive& zip,
                                              std::span<const DecodedEntry> decoded,
                                              const fs::path& dest) {
    std::vector<ConfirmedEntry> confirmed;
    if (decoded.empty()) return confirmed;
    // Where every entry goes, how many go there, and the folders they go through.
    std::vector<std::optional<fs::path>> targets(zip.size());
    std::map<std::string, int> uses;
    std::set<std::string> parents;
    for (std::size_t i = 0; i < zip.size(); ++i) {
        auto file = zip.by_index(i);
        if (!file) continue;
        targets[i] = target_of(*file, dest);
        if (!targets[i]) continue;
        ++uses[key_of(*targets[i])];
        for (fs::path up = targets[i]->lexically_normal().parent_path();
             up.has_relative_path() && up != up.parent_path(); up = up.parent_path())
            if (!parents.insert(key_of(up)).second) break;
    }
    std::map<std::uint64_t, const DecodedEntry*> by_place;
    for (const DecodedEntry& d : decoded) by_place.emplace(d.info.header_offset, &d);
    for (std::size_t i = 0; i < zip.size(); ++i) {
        auto found = by_place.find(zip.info(i).header_offset);
        if (found == by_place.end() || !targets[i]) continue;
        if (!same_entry(found->second->info, zip.info(i))) continue;
        const std::string key = key_of(*targets[i]);
        if (uses[key] != 1 || parents.contains(key)) continue;
        confirmed.push_back(ConfirmedEntry{i, found->second, std::move(*targets[i])});
        by_place.erase(found);
    }
    return confirmed;
}

}  // namespace zel_launcher::net::zip
