#include "net/zip/reader.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <new>
#include <optional>

#include "net/zip/decoders.hpp"
#include "net/zip/format.hpp"

namespace zel_launcher::net::zip {

namespace {

// The end record plus the longest comment it can carry.
constexpr std::size_t kEndSearch = kEndSize + 0xffff;

std::unexpected<Error> invalid(const char* reason) {
    return fail(ErrorKind::archive, std::string(kInvalid) + reason);
}
std::unexpected<Error> unsupported(const char* reason) {
    return fail(ErrorKind::archive, std::string(kUnsupported) + reason);
}

// U+0080..U+00FF of IBM code page 437.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

struct Extra {
    std::uint16_t id;
    std::span<const std::uint8_t> data;
};

// Extra-field records; a malformed tail (some tools pad with zeros) ends the list.
template <class Fn>
void for_each_extra(std::span<const std::uint8_t> extra, Fn fn) {
    std::size_t pos = 0;
    while (extra.size() - pos >= 4) {
        std::uint16_t id = le16(extra.data() + pos);
        std::size_t size = le16(extra.data() + pos + 2);
        pos += 4;
        if (size > extra.size() - pos) return;
        fn(Extra{id, extra.subspan(pos, size)});
        pos += size;
    }
}

// Where the end records say the central directory is.
struct EndInfo {
    std::uint64_t entries = 0;
    std::uint64_t cd_size = 0;
    std::uint64_t cd_offset = 0;
    std::size_t records_start = 0;  // first byte after the central directory's place
    bool zip64 = false;
};

// Candidates for the end record, in the order they are tried: from the end back, those whose
// comment reaches exactly to the end of the data first, then those followed by trailing
// bytes. A comment may itself hold the signature, so a candidate is only as good as the
// central directory it leads to.
std::vector<std::size_t> find_end_records(std::span<const std::uint8_t> data) {
    std::vector<std::size_t> exact, loose;
    if (data.size() < kEndSize) return exact;
    const std::uint8_t* p = data.data();
    std::size_t lowest = data.size() > kEndSearch ? data.size() - kEndSearch : 0;
    for (std::size_t pos = data.size() - kEndSize;; --pos) {
        if (le32(p + pos) == kEndSig) {
            std::size_t comment = le16(p + pos + 20);
            if (pos + kEndSize + comment == data.size()) {
                exact.push_back(pos);
            } else if (pos + kEndSize + comment <= data.size()) {
                loose.push_back(pos);
            }
        }
        if (pos == lowest) break;
    }
    exact.insert(exact.end(), loose.begin(), loose.end());
    return exact;
}

Result<EndInfo> read_end(std::span<const std::uint8_t> data, std::size_t end_pos) {
    const std::uint8_t* p = data.data();
    const std::uint8_t* e = p + end_pos;
    EndInfo info;
    info.entries = le16(e + 10);
    info.cd_size = le32(e + 12);
    info.cd_offset = le32(e + 16);
    info.records_start = end_pos;

    if (end_pos < kZip64LocatorSize) return info;
    std::size_t loc_pos = end_pos - kZip64LocatorSize;
    if (le32(p + loc_pos) != kZip64LocatorSig) return info;
    std::uint64_t stated = le64(p + loc_pos + 8);
    std::optional<std::size_t> rec_pos;
    if (stated <= loc_pos && loc_pos - stated >= kZip64EndSize &&
        le32(p + stated) == kZip64EndSig) {
        rec_pos = static_cast<std::size_t>(stated);
    } else if (loc_pos >= kZip64EndSize && le32(p + loc_pos - kZip64EndSize) == kZip64EndSig) {
        // Bytes were put in front of the archive without fixing its offsets.
        rec_pos = loc_pos - kZip64EndSize;
    }
    if (!rec_pos) return invalid("Invalid ZIP64 end of central directory");
    const std::uint8_t* z = p + *rec_pos;
    info.entries = le64(z + 32);
    info.cd_size = le64(z + 40);
    info.cd_offset = le64(z + 48);
    info.records_start = *rec_pos;
    info.zip64 = true;
    return info;
}

// Sizes and offset from the ZIP64 extra field, for each field the record marks as 0xFFFFFFFF.
bool apply_zip64_extra(std::span<const std::uint8_t> extra, EntryInfo& e, bool need_usize,
                       bool need_csize, bool need_offset) {
    if (!need_usize && !need_csize && !need_offset) return true;
    bool done = false;
    for_each_extra(extra, [&](const Extra& x) {
        if (x.id != kExtraZip64 || done) return;
        std::size_t needed = 8 * (need_usize + need_csize + need_offset);
        if (x.data.size() < needed) return;
        const std::uint8_t* q = x.data.data();
        if (need_usize) e.uncompressed_size = le64(q), q += 8;
        if (need_csize) e.compressed_size = le64(q), q += 8;
        if (need_offset) e.header_offset = le64(q);
        done = true;
    });
    return done;
}

std::string decode_name(std::span<const std::uint8_t> raw, std::uint16_t flags,
                        std::span<const std::uint8_t> extra) {
    std::optional<std::string> unicode;
    for_each_extra(extra, [&](const Extra& x) {
        // Info-ZIP Unicode Path: version 1, CRC-32 of the stored name, then the UTF-8 name.
        // A CRC that does not match means the name was changed by a tool that did not know
        // the field, so the stored name is the current one.
        if (x.id != kExtraUnicodePath || unicode || x.data.size() < 5 || x.data[0] != 1) return;
        if (le32(x.data.data() + 1) != libdeflate_crc32(0, raw.data(), raw.size())) return;
        unicode.emplace(reinterpret_cast<const char*>(x.data.data() + 5), x.data.size() - 5);
    });
    if (unicode) return std::move(*unicode);
    if (flags & kFlagUtf8)
        return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
    return cp437_to_utf8(raw);
}

Result<void> open_at(std::span<const std::uint8_t> data, std::size_t end_at,
                     std::vector<EntryInfo>& entries) {
    auto end = read_end(data, end_at);
    if (!end) return std::unexpected(end.error());
    const std::uint8_t* p = data.data();
    const std::size_t limit = end->records_start;

    // The central directory sits right before the end records. If its stated offset does
    // not lead there but the directory is found by its size, bytes were put in front of the
    // archive (a self-extractor stub) and every stated offset moves by that much.
    std::uint64_t shift = 0;
    std::size_t cd_start;
    if (end->cd_size > limit) return invalid("Invalid central directory");
    auto has_cd_at = [&](std::uint64_t at) {
        return at <= limit &&
               (end->entries == 0 || (limit - at >= kCentralSize && le32(p + at) == kCentralSig));
    };
    if (has_cd_at(end->cd_offset)) {
        // The directory must end where the end records begin, not run past them.
        if (end->cd_size > limit - end->cd_offset)
            return invalid("Invalid central directory size or offset");
        cd_start = static_cast<std::size_t>(end->cd_offset);
    } else {
        std::size_t found = limit - static_cast<std::size_t>(end->cd_size);
        if (found < end->cd_offset || !has_cd_at(found))
            return invalid("Invalid central directory");
        cd_start = found;
        shift = found - end->cd_offset;
    }

    entries.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(end->entries, (limit - cd_start) / kCentralSize)));
    std::size_t pos = cd_start;
    while (limit - pos >= kCentralSize && le32(p + pos) == kCentralSig) {
        if (end->zip64 && entries.size() == end->entries) break;
        const std::uint8_t* c = p + pos;
        std::size_t name_len = le16(c + 28), extra_len = le16(c + 30), comment_len = le16(c + 32);
        std::size_t rec_size = kCentralSize + name_len + extra_len + comment_len;
        if (rec_size > limit - pos) return invalid("Invalid central directory");
        std::span<const std::uint8_t> name = data.subspan(pos + kCentralSize, name_len);
        std::span<const std::uint8_t> extra =
            data.subspan(pos + kCentralSize + name_len, extra_len);

        EntryInfo e;
        e.flags = le16(c + 8);
        e.method = le16(c + 10);
        e.crc32 = le32(c + 16);
        e.compressed_size = le32(c + 20);
        e.uncompressed_size = le32(c + 24);
        e.header_offset = le32(c + 42);
        if (!apply_zip64_extra(extra, e, e.uncompressed_size == kZip64Marker,
                               e.compressed_size == kZip64Marker, e.header_offset == kZip64Marker))
            return invalid("Invalid ZIP64 extra field");
        e.name = decode_name(name, e.flags, extra);
        entries.push_back(std::move(e));
        pos += rec_size;
    }
    // The 16-bit count of a plain end record wraps for very large archives.
    bool count_ok = end->zip64 ? entries.size() == end->entries
                               : (entries.size() & 0xffff) == (end->entries & 0xffff);
    if (!count_ok) return invalid("Invalid central directory");

    // Local headers, and where each entry's data lies. Data must end before the central
    // directory; a header or data outside the buffer fails when that entry is opened.
    for (EntryInfo& e : entries) {
        if (e.header_offset > cd_start - shift) {
            e.local = EntryInfo::LocalState::bad_header;
            continue;
        }
        std::size_t at = static_cast<std::size_t>(e.header_offset + shift);
        e.header_offset = at;
        if (cd_start - at < kLocalSize || le32(p + at) != kLocalSig) {
            e.local = EntryInfo::LocalState::bad_header;
            continue;
        }
        std::size_t data_at = at + kLocalSize + le16(p + at + 26) + le16(p + at + 28);
        if (data_at > cd_start) {
            e.local = EntryInfo::LocalState::bad_header;
            continue;
        }
        e.data_offset = data_at;
        e.local = e.compressed_size <= cd_start - data_at ? EntryInfo::LocalState::ok
                                                          : EntryInfo::LocalState::out_of_bounds;
    }

    // No two entries may share bytes: overlapping entries are how a small archive claims
    // an enormous content (the non-recursive zip bomb), and no writer produces them.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    spans.reserve(entries.size());
    for (const EntryInfo& e : entries)
        if (e.local == EntryInfo::LocalState::ok)
            spans.emplace_back(e.header_offset, e.data_offset + e.compressed_size);
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second) return invalid("Overlapping entries");
    return {};
}

// Every candidate end record is tried until one leads to a sound central directory; the
// error is the first candidate's. The number tried is bounded, since each may walk a long
// directory before it fails.
Result<void> open_archive(std::span<const std::uint8_t> data, std::vector<EntryInfo>& entries) {
    constexpr std::size_t kMaxCandidates = 64;
    const std::vector<std::size_t> candidates = find_end_records(data);
    if (candidates.empty()) return invalid("Could not find EOCD");
    std::optional<Error> first_error;
    for (std::size_t i = 0; i < candidates.size() && i < kMaxCandidates; ++i) {
        entries.clear();
        auto opened = open_at(data, candidates[i], entries);
        if (opened) return opened;
        if (!first_error) first_error = std::move(opened.error());
    }
    entries.clear();
    return std::unexpected(std::move(*first_error));
}

}  // namespace

std::string cp437_to_utf8(std::span<const std::uint8_t> raw) {
    std::string out;
    out.reserve(raw.size() * 2);
    for (std::uint8_t b : raw) {
        char32_t c = b < 0x80 ? b : kCp437High[b - 0x80];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

bool File::is_dir() const {
    return is_folder_name(info_->name);
}

Result<Buffer> File::read() const {
    try {
        auto out = decode(info_->method, info_->flags, data_, info_->uncompressed_size);
        if (!out) return out;
        if (libdeflate_crc32(0, out->data(), out->size()) != info_->crc32)
            return fail(ErrorKind::archive, kInvalidChecksum);
        return out;
    } catch (const std::bad_alloc&) {
        return out_of_memory(kIoError);
    }
}

Result<std::span<const std::uint8_t>> File::read_into(Buffer& scratch) const {
    try {
        std::span<const std::uint8_t> content;
        if (info_->method == kStored && data_.size() == info_->uncompressed_size) {
            content = data_;  // stored: the archive already holds the content
        } else {
            auto r =
                decode_into(info_->method, info_->flags, data_, info_->uncompressed_size, scratch);
            if (!r) return std::unexpected(r.error());
            content = scratch.span();
        }
        if (libdeflate_crc32(0, content.data(), content.size()) != info_->crc32)
            return fail(ErrorKind::archive, kInvalidChecksum);
        return content;
    } catch (const std::bad_alloc&) {
        return out_of_memory(kIoError);
    }
}

Result<void> File::read_pieces(Buffer& piece, const PieceSink& sink) const {
    try {
        std::uint32_t crc = 0;
        auto r = decode_pieces(info_->method, info_->flags, data_, info_->uncompressed_size, piece,
                               [&](std::span<const std::uint8_t> bytes) {
                                   crc = libdeflate_crc32(crc, bytes.data(), bytes.size());
                                   return sink(bytes);
                               });
        if (!r) return r;
        if (crc != info_->crc32) return fail(ErrorKind::archive, kInvalidChecksum);
        return {};
    } catch (const std::bad_alloc&) {
        return out_of_memory(kIoError);
    }
}

Result<Archive> Archive::open(std::span<const std::uint8_t> data) {
    try {
        Archive a;
        a.data_ = data;
        if (auto r = open_archive(data, a.entries_); !r) return std::unexpected(r.error());
        return a;
    } catch (const std::bad_alloc&) {
        return out_of_memory(kIoError);
    }
}

Result<File> Archive::by_index(std::size_t i) const {
    if (i >= entries_.size())
        return fail(ErrorKind::archive, "specified file not found in archive");
    const EntryInfo& e = entries_[i];
    if (e.local == EntryInfo::LocalState::bad_header) return invalid("Invalid local file header");
    if (e.local == EntryInfo::LocalState::out_of_bounds) return invalid("Entry data out of bounds");
    if (is_encrypted(e.flags, e.method)) return unsupported("Password required to decrypt file");
    if (!method_supported(e.method)) return unsupported("Compression method not supported");
    return File(&e, data_.subspan(static_cast<std::size_t>(e.data_offset),
                                  static_cast<std::size_t>(e.compressed_size)));
}

LocalRead read_local_header(std::span<const std::uint8_t> bytes) {
    LocalRead r;
    if (bytes.size() < 4) {
        r.state = LocalRead::State::more;
        r.need = kLocalSize;
        return r;
    }
    if (le32(bytes.data()) != kLocalSig) return r;
    if (bytes.size() < kLocalSize) {
        r.state = LocalRead::State::more;
        r.need = kLocalSize;
        return r;
    }
    const std::uint8_t* h = bytes.data();
    const std::size_t name_len = le16(h + 26), extra_len = le16(h + 28);
    const std::size_t size = kLocalSize + name_len + extra_len;
    if (bytes.size() < size) {
        r.state = LocalRead::State::more;
        r.need = size;
        return r;
    }
    EntryInfo& e = r.header.info;
    e.flags = le16(h + 6);
    e.method = le16(h + 8);
    e.crc32 = le32(h + 14);
    e.compressed_size = le32(h + 18);
    e.uncompressed_size = le32(h + 22);
    e.header_offset = 0;
    e.data_offset = size;
    e.local = EntryInfo::LocalState::ok;
    const auto name = bytes.subspan(kLocalSize, name_len);
    const auto extra = bytes.subspan(kLocalSize + name_len, extra_len);
    // A local ZIP64 field holds both sizes when either does not fit.
    const bool wide = e.compressed_size == kZip64Marker || e.uncompressed_size == kZip64Marker;
    bool sizes = !wide || apply_zip64_extra(extra, e, true, true, false);
    e.name = decode_name(name, e.flags, extra);
    r.header.sizes_known = sizes && (e.flags & kFlagDescriptor) == 0;
    r.state = LocalRead::State::header;
    return r;
}

std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

}  // namespace zel_launcher::net::zip
