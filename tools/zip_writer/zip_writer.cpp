/*
 * Builds ZIP archives front to back through a caller's sink, which gets the bytes as they are
 * produced. For an entry, add() packs the content or takes ready data, passes header and data to
 * write(), and appends a directory record to central_. finish() then writes that directory and the
 * end records, so it comes last. write() keeps offset_, the running position that later headers
 * and end records state. make_zip() drives the same writer with a sink that appends to a string.
 */
#include "zip_writer/zip_writer.hpp"

#include <libdeflate.h>
#include <zstd.h>

#include <algorithm>
#include <utility>

namespace zel_tools {

namespace {

// Plays two parts: the largest value a 32-bit field holds, and the marker in such a field that
// sends a reader to the ZIP64 value. Without ZIP64 a size of exactly 0xffffffff is therefore
// refused too.
constexpr std::uint64_t kMax32 = 0xffffffff;
// Made on Unix, by a writer that follows version 6.3 of the format.
constexpr std::uint16_t kMadeBy = (3 << 8) | 63;

// Version needed to extract, in tenths: 2.0 covers folders, stored and Deflate entries, other
// methods need the version that brought them, and ZIP64 fields 4.5.
std::uint16_t version_needed(std::uint16_t method, bool zip64) {
    std::uint16_t v = 20;
    switch (method) {
        case 9:  // Deflate64
            v = 21;
            break;
        case 12:  // bzip2
            v = 46;
            break;
        case 14:  // LZMA
        case 93:  // Zstandard
        case 95:  // XZ
            v = 63;
            break;
        default:
            break;
    }
    // ZIP64 only ever raises the version: Deflate goes from 20 to 45, while Zstandard stays at 63.
    return zip64 ? std::max<std::uint16_t>(v, 45) : v;
}

}  // namespace

// Low byte first, with higher bits dropped: 0x12345 comes out as the bytes 45 23.
void put16(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 2; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put32(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::uint32_t crc32_of(std::string_view data) {
    return static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
}

DosTime dos_time(const std::tm& local) {
    // Year 0 of the format is 1980, so an earlier year would turn negative. Month and day count
    // from 1, hence (1 << 5) | 1 and not zero.
    if (local.tm_year + 1900 < 1980) return {0, (1 << 5) | 1};
    // Hours sit from bit 11, minutes from bit 5, and seconds are halved to fit five bits: 13:45:30
    // gives 13, 45 and 15, or 0x6daf. For the date, tm_year counts from 1900 and tm_mon from 0, so
    // both are shifted first.
    return {static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                       (local.tm_sec / 2)),
            static_cast<std::uint16_t>(((local.tm_year + 1900 - 1980) << 9) |
                                       ((local.tm_mon + 1) << 5) | local.tm_mday)};
}

DosTime dos_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return dos_time(local);
}

std::expected<std::string, std::string> pack(std::uint16_t method, std::string_view data,
                                             const ZipOptions& options) {
    std::string out;
    if (method == kDeflate) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(options.deflate_level);
        if (c == nullptr)
            return std::unexpected("deflate: cannot set up level " +
                                   std::to_string(options.deflate_level));
        // Room for the worst case, so the compressor cannot run out of space; the string is cut to
        // the real length afterwards.
        out.resize(libdeflate_deflate_compress_bound(c, data.size()));
        const std::size_t n =
            libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
        // Freed before the result is checked, so the failure return below releases it as well.
        libdeflate_free_compressor(c);
        if (n == 0) return std::unexpected("deflate failed");
        out.resize(n);
        return out;
    }
    if (method == kZstd) {
        out.resize(ZSTD_compressBound(data.size()));
        const std::size_t n =
            ZSTD_compress(out.data(), out.size(), data.data(), data.size(), options.zstd_level);
        if (ZSTD_isError(n)) return std::unexpected(std::string("zstd: ") + ZSTD_getErrorName(n));
        out.resize(n);
        return out;
    }
    if (method == kStored) return std::string(data);
    return std::unexpected("method " + std::to_string(method) + " needs its packed data");
}

ZipWriter::ZipWriter(Sink sink, ZipOptions options)
    : sink_(std::move(sink)), options_(std::move(options)) {}

std::expected<void, std::string> ZipWriter::write(std::string_view bytes) {
    // The prefix goes out with the first write, even for an archive without entries, since
    // finish() writes too. It is not added to offset_, so stated offsets count from the byte after
    // it.
    if (!started_) {
        started_ = true;
        if (!options_.prefix.empty() && !sink_(options_.prefix))
            return std::unexpected("write failed");
    }
    if (!sink_(bytes)) return std::unexpected("write failed");
    offset_ += bytes.size();
    return {};
}

std::expected<void, std::string> ZipWriter::add(const ZipEntry& e) {
    // Owns data packed here, while `packed` is only a view of it, of the entry's own data or of
    // its content. It has to live until the last write below.
    std::string packed_here;
    std::string_view packed;
    // Data brought by the entry wins over the method, so the two need not agree.
    if (e.packed) {
        packed = *e.packed;
    } else if (e.method == kStored) {
        packed = e.content;
    } else {
        auto p = pack(e.method, e.content, options_);
        if (!p) return std::unexpected(e.name + ": " + p.error());
        packed_here = std::move(*p);
        packed = packed_here;
    }
    const bool zip64 = options_.zip64;
    // Stated values go into the headers as given; the bytes written still follow the real data.
    // The default offset is read before the local header is written, so it points at that header.
    const std::uint64_t usize = e.usize.value_or(e.content.size());
    const std::uint64_t csize = e.csize.value_or(packed.size());
    const std::uint64_t offset = e.offset.value_or(offset_);
    // The last test uses real lengths, as stated ones may differ; 30 is the local header without
    // name and extra field. Up to here nothing has been recorded or written, so an entry refused
    // here leaves the archive as it was.
    if (!zip64 && (usize >= kMax32 || csize >= kMax32 || offset >= kMax32 ||
                   offset_ + 30 + e.name.size() + packed.size() > kMax32))
        return std::unexpected(e.name + ": the archive needs ZIP64");
    const std::uint32_t crc = e.crc.value_or(crc32_of(e.content));
    const std::uint16_t needed = version_needed(e.method, zip64);
    const std::uint16_t flags = e.descriptor ? e.flags | 0x0008 : e.flags;

    std::string h;
    put32(h, 0x04034b50);
    put16(h, needed);
    put16(h, flags);
    put16(h, e.method);
    put16(h, options_.modified.time);
    put16(h, options_.modified.date);
    put32(h, e.descriptor ? 0 : crc);
    std::string extra;
    // The 32-bit size fields hold the marker even with a descriptor; the zeros then go into the
    // extra field. Mind the order: uncompressed size first in the extra field, compressed size
    // first in the plain header.
    if (zip64) {
        put32(h, kMax32);
        put32(h, kMax32);
        put16(extra, 1);
        put16(extra, 16);
        put64(extra, e.descriptor ? 0 : usize);
        put64(extra, e.descriptor ? 0 : csize);
    } else {
        put32(h, e.descriptor ? 0 : csize);
        put32(h, e.descriptor ? 0 : usize);
    }
    put16(h, e.name.size());
    put16(h, extra.size());
    h += e.name;
    h += extra;

    std::string cd_extra = e.cd_extra;
    if (zip64) {
        // Field id 1 and 24 bytes of data: both sizes and the offset, eight bytes each. The local
        // header has no offset to give and stops at 16.
        put16(cd_extra, 1);
        put16(cd_extra, 24);
        put64(cd_extra, usize);
        put64(cd_extra, csize);
        put64(cd_extra, offset);
    }
    std::uint32_t attributes = 0;
    if (e.mode) {
        const bool folder = e.name.ends_with('/');
        const std::uint32_t type = folder ? 0040000 : 0100000;
        // The Unix mode fills the upper half and the DOS attributes the lower: 0755 gives
        // 0x81ed0000 for a file and 0x41ed0010 for a folder.
        attributes = ((type | (*e.mode & 07777)) << 16) | (folder ? 0x10 : 0);
    }
    put32(central_, 0x02014b50);
    put16(central_, kMadeBy);
    put16(central_, needed);
    put16(central_, flags);
    put16(central_, e.method);
    put16(central_, options_.modified.time);
    put16(central_, options_.modified.date);
    put32(central_, crc);
    put32(central_, zip64 ? kMax32 : csize);
    put32(central_, zip64 ? kMax32 : usize);
    put16(central_, e.name.size());
    put16(central_, cd_extra.size());
    put16(central_, 0);  // comment length
    put16(central_, 0);  // disk number
    put16(central_, 0);  // internal attributes
    put32(central_, attributes);
    put32(central_, zip64 ? kMax32 : offset);
    central_ += e.name;
    central_ += cd_extra;
    // Record and count are in place before the sink sees the entry. If a write below fails, the
    // directory already lists data that did not fully arrive, so do not go on with this writer.
    ++count_;

    if (auto r = write(h); !r) return r;
    if (!e.descriptor) return write(packed);
    if (auto r = write(packed); !r) return r;
    std::string d;
    if (!e.bare) put32(d, 0x08074b50);
    // Carries the values the local header left at zero. With the signature the descriptor takes 16
    // bytes, or 24 with ZIP64.
    put32(d, crc);
    if (zip64) {
        put64(d, csize);
        put64(d, usize);
    } else {
        put32(d, csize);
        put32(d, usize);
    }
    return write(d);
}

std::expected<void, std::string> ZipWriter::finish() {
    const bool zip64 = options_.zip64;
    // Taken before the directory is written, because write() moves offset_ on. record_at below is
    // read after it for the same reason: it must point at the ZIP64 end record.
    const std::uint64_t cd_offset = offset_;
    if (!zip64 && cd_offset + central_.size() > kMax32)
        return std::unexpected("the archive needs ZIP64");
    if (auto r = write(central_); !r) return r;
    std::string end;
    if (zip64) {
        const std::uint64_t record_at = offset_;
        put32(end, 0x06064b50);
        // Leaves out the signature and this field, 12 bytes together: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(end, 44);  // size of the rest of the record
        put16(end, 45);  // made by
        put16(end, 45);  // needed
        put32(end, 0);   // this disk
        put32(end, 0);   // disk with the central directory
        put64(end, count_);
        put64(end, count_);
        put64(end, central_.size());
        put64(end, cd_offset);
        put32(end, 0x07064b50);
        put32(end, 0);  // disk with the ZIP64 end record
        put64(end, record_at);
        put32(end, 1);  // disks in all
    }
    put32(end, 0x06054b50);
    put16(end, 0);  // this disk
    put16(end, 0);  // disk with the central directory
    // 0xffff sends the reader to the ZIP64 record for the count, as kMax32 does for size and
    // offset.
    put16(end, zip64 ? 0xffff : count_);
    put16(end, zip64 ? 0xffff : count_);
    put32(end, zip64 ? kMax32 : central_.size());
    put32(end, zip64 ? kMax32 : cd_offset);
    put16(end, options_.comment.size());
    end += options_.comment;
    return write(end);
}

std::expected<std::string, std::string> make_zip(const std::vector<ZipEntry>& entries,
                                                 ZipOptions options) {
    // One large entry switches the whole archive, since the option holds for every header. The sum
    // of the entries is not looked at here: many small ones that pass the limit together end in an
    // error from add() or finish().
    for (const ZipEntry& e : entries)
        if (e.usize.value_or(e.content.size()) >= kMax32 || e.csize.value_or(0) >= kMax32 ||
            e.offset.value_or(0) >= kMax32)
            options.zip64 = true;
    std::string out;
    ZipWriter writer(
        [&out](std::string_view bytes) {
            out += bytes;
            return true;
        },
        std::move(options));
    // Stops at the first error and drops the partial archive in `out`.
    for (const ZipEntry& e : entries)
        if (auto r = writer.add(e); !r) return std::unexpected(r.error());
    if (auto r = writer.finish(); !r) return std::unexpected(r.error());
    return out;
}

}  // namespace zel_tools
