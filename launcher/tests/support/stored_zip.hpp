/*
 * One pass over the entries writes local headers and data to the output and collects the matching
 * central directory records on the side. The directory and the end record follow once all offsets
 * are known. Counts and name lengths have 16 bits and sizes and offsets 32, with no ZIP64 records,
 * so the input must stay within those.
 */
#pragma once
// Builds a small ZIP archive of stored (uncompressed) entries in memory, for tests that need a
// real archive but not a particular compression method.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zel_test {

inline std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Low byte first, as ZIP wants it: the signature 0x04034b50 comes out as 50 4b 03 04.
    auto u16 = [](std::string& s, unsigned v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto u32 = [&](std::string& s, std::uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    std::string out, central;
    for (const auto& [name, data] : entries) {
        auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        // Taken before the local header is written, because the directory record must point at
        // that header.
        auto offset = static_cast<std::uint32_t>(out.size());
        u32(out, 0x04034b50);
        u16(out, 20);
        u16(out, 0x0800);  // names are UTF-8
        u16(out, 0);
        u16(out, 0);
        u16(out, 0);
        u32(out, crc);
        // Compressed and uncompressed size are equal, since stored data is not changed.
        u32(out, static_cast<std::uint32_t>(data.size()));
        u32(out, static_cast<std::uint32_t>(data.size()));
        u16(out, static_cast<unsigned>(name.size()));
        u16(out, 0);
        out += name;
        out += data;

        u32(central, 0x02014b50);
        u16(central, 20);
        u16(central, 20);
        u16(central, 0x0800);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u32(central, crc);
        u32(central, static_cast<std::uint32_t>(data.size()));
        u32(central, static_cast<std::uint32_t>(data.size()));
        u16(central, static_cast<unsigned>(name.size()));
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u32(central, 0);
        u32(central, offset);
        central += name;
    }
    // Must be read before the directory is appended, or it would point behind it.
    auto cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    // The first count is for this disk and the second for the whole archive; with a single disk
    // they agree.
    u16(out, static_cast<unsigned>(entries.size()));
    u16(out, static_cast<unsigned>(entries.size()));
    u32(out, static_cast<std::uint32_t>(central.size()));
    u32(out, cd_offset);
    u16(out, 0);
    return out;
}

}  // namespace zel_test
