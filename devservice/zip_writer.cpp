/*
 * Builds a complete zip archive in a string. make_zip walks the entries once, appending each one's
 * local header, name and body to one string while it collects the matching central directory
 * record in another. The directory goes in after the last body, followed by the end record that
 * locates it. A zlib error on one entry abandons the whole archive.
 */
#include "zip_writer.hpp"

#include <zlib.h>

#include <ctime>

namespace zel_devservice {

namespace {

// Zip numbers are little-endian whatever the host, so bytes are split off by shifting: 20 becomes
// 14 00 in hex. Bits above the low 16 are dropped, so values must fit.
void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

std::expected<std::string, std::string> raw_deflate(const std::string& data) {
    z_stream zs{};
    // Negative window bits: raw Deflate without a zlib header, as zip entries hold it.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return std::unexpected("zlib: deflateInit2 failed");
    // deflateBound gives the worst-case size for these settings, so the single Z_FINISH call has
    // room to end the stream, even for empty input.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    // zlib declares next_in without const by default; deflate only reads from it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::unexpected("zlib: deflate failed");
    return out;
}

}  // namespace

std::expected<std::string, std::string> make_zip(const std::vector<ZipEntry>& entries) {
    // MS-DOS date and time of "now", the only timestamp plain zip headers carry.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // Seconds are kept in steps of two to fit five bits: 13:45:30 gives 13, 45 and 15, packed as
    // 28079.
    const std::uint32_t dos_time = (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2);
    const std::uint32_t dos_date =
        ((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday;

    std::string archive, central;
    for (const auto& e : entries) {
        const bool folder = !e.name.empty() && e.name.back() == '/';
        std::string body;
        std::uint32_t method = 0;
        if (!folder) {
            auto packed = raw_deflate(e.data);
            if (!packed) return std::unexpected(packed.error());
            body = std::move(*packed);
            method = 8;
        }
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        // Taken before the local header is appended, because the directory record must point at
        // that header's first byte; the first entry gets 0.
        const std::uint32_t offset = static_cast<std::uint32_t>(archive.size());

        put32(archive, 0x04034b50);
        put16(archive, 20);  // version needed: 2.0 (Deflate, folders)
        put16(archive, 0);   // flags
        put16(archive, method);
        put16(archive, dos_time);
        put16(archive, dos_date);
        put32(archive, crc);
        put32(archive, static_cast<std::uint32_t>(body.size()));
        put32(archive, static_cast<std::uint32_t>(e.data.size()));
        put16(archive, static_cast<std::uint32_t>(e.name.size()));
        put16(archive, 0);  // extra field length
        archive += e.name;
        archive += body;

        put32(central, 0x02014b50);
        put16(central, (3 << 8) | 20);  // made by Unix, so the mode bits below mean something
        put16(central, 20);
        put16(central, 0);
        put16(central, method);
        put16(central, dos_time);
        put16(central, dos_date);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(body.size()));
        put32(central, static_cast<std::uint32_t>(e.data.size()));
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, 0);  // extra field length
        put16(central, 0);  // comment length
        put16(central, 0);  // disk number
        put16(central, 0);  // internal attributes
        const std::uint32_t type = folder ? 0040000 : 0100000;
        // The Unix type and mode fill the high half and the MS-DOS folder flag the low one: a file
        // with mode 0644 gives 0100644, so 0x81A40000.
        put32(central, ((type | (e.mode & 07777)) << 16) | (folder ? 0x10 : 0));
        put32(central, offset);
        central += e.name;
    }

    // Must be read before central is appended, while the archive's size is still where the
    // directory starts.
    const std::uint32_t central_offset = static_cast<std::uint32_t>(archive.size());
    archive += central;
    put32(archive, 0x06054b50);
    put16(archive, 0);  // this disk
    put16(archive, 0);  // disk with the central directory
    // The entry count is written twice, for this disk and in total; both are 16 bits wide.
    put16(archive, static_cast<std::uint32_t>(entries.size()));
    put16(archive, static_cast<std::uint32_t>(entries.size()));
    put32(archive, static_cast<std::uint32_t>(central.size()));
    put32(archive, central_offset);
    put16(archive, 0);  // comment length
    return archive;
}

}  // namespace zel_devservice
