#pragma once
// The numbers of the ZIP format (PKWARE APPNOTE) that more than one part of the reader knows:
// method numbers, general-purpose bits, record signatures and sizes, extra-field ids, and the
// little-endian fields everything is read from. The directory's reader, the decoders and the
// walk of local headers all take them from here.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zel_launcher::net::zip {

// Compression methods.
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflate = 8;
inline constexpr std::uint16_t kDeflate64 = 9;
inline constexpr std::uint16_t kBzip2 = 12;
inline constexpr std::uint16_t kLzma = 14;
inline constexpr std::uint16_t kZstd = 93;
inline constexpr std::uint16_t kXz = 95;
inline constexpr std::uint16_t kAes = 99;  // the method of WinZip's AES entries

// General-purpose bits.
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagLzmaEndMarker = 0x0002;  // LZMA: the stream ends in a marker
inline constexpr std::uint16_t kFlagDescriptor = 0x0008;     // CRC-32 and sizes follow the data
inline constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;

// Record signatures and the fixed part of each record.
inline constexpr std::uint32_t kLocalSig = 0x04034b50;
inline constexpr std::uint32_t kCentralSig = 0x02014b50;
inline constexpr std::uint32_t kEndSig = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSig = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
inline constexpr std::uint32_t kDescriptorSig = 0x08074b50;  // optional before a data descriptor
inline constexpr std::size_t kLocalSize = 30;
inline constexpr std::size_t kCentralSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;

// Extra-field ids.
inline constexpr std::uint16_t kExtraZip64 = 0x0001;
inline constexpr std::uint16_t kExtraUnicodePath = 0x7075;

// A 32-bit size or offset of this value stands for one in the ZIP64 extra field.
inline constexpr std::uint32_t kZip64Marker = 0xffffffff;

inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) {
    return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// An entry that needs a password: traditional or strong encryption, or AES.
constexpr bool is_encrypted(std::uint16_t flags, std::uint16_t method) {
    return (flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0 || method == kAes;
}

// Folder entries are named with a trailing "/" or "\".
constexpr bool is_folder_name(std::string_view name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

}  // namespace zel_launcher::net::zip
