#pragma once
// The project's ZIP writer, for the dev service's demo build, the benchmark data and the tests.
// Every field an entry or the archive states can be given, also one that contradicts the data,
// so a test builds a damaged or hostile archive as easily as a sound one. The launcher only
// reads archives and does not link this.

#include <cstdint>
#include <ctime>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel_tools {

// The methods the writer packs itself; an entry of any other method brings its data in `packed`.
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflate = 8;
inline constexpr std::uint16_t kZstd = 93;

struct ZipEntry {
    std::string name{};     // as stored: forward slashes; a name ending in "/" is a folder
    std::string content{};  // what a reader should get back
    std::uint16_t method = kStored;
    // The entry's data as written. Default: content packed by the method.
    std::optional<std::string> packed{};
    std::uint16_t flags = 0;                // general-purpose bits
    std::optional<std::uint32_t> crc{};     // default: CRC-32 of content
    std::optional<std::uint64_t> usize{};   // default: size of content
    std::optional<std::uint64_t> csize{};   // default: size of the packed data
    std::optional<std::uint64_t> offset{};  // of the local header, as the directory states it
    std::string cd_extra{};                 // the directory record's extra field (ZIP64 after it)
    // Unix permission bits; with them the directory record carries the Unix file type and mode
    // (and the DOS folder bit), otherwise no attributes.
    std::optional<std::uint32_t> mode{};
    // As a writer that streams: general-purpose bit 3 set, the local header's CRC-32 and sizes
    // zero, and a data descriptor after the data (with its signature unless `bare`; sizes of
    // eight bytes in a ZIP64 archive).
    bool descriptor = false;
    bool bare = false;
};

// An MS-DOS time and date, the only timestamp plain headers carry. Zero is no date at all.
struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};
// Local calendar time in two-second steps; a time before 1980 becomes 1980-01-01 00:00.
DosTime dos_time(const std::tm& local);
DosTime dos_time_now();

struct ZipOptions {
    bool zip64 = false;  // ZIP64 fields in every header and ZIP64 end records
    std::string comment{};
    std::string prefix{};   // bytes in front, offsets left unadjusted (a self-extractor stub)
    DosTime modified{};     // of every entry
    int deflate_level = 6;  // 1 to 12
    int zstd_level = 3;
};

// Writes an archive front to back into a sink, holding only the central directory, so an
// archive may be larger than memory. Without ZIP64 a size or offset past 32 bits is an error;
// the end record's entry count wraps past 65535, as it does with writers that know no ZIP64.
class ZipWriter {
  public:
    // Receives the archive's bytes in order; false when they could not be written.
    using Sink = std::function<bool(std::string_view)>;

    explicit ZipWriter(Sink sink, ZipOptions options = {});

    // The entry's local header and data; its directory record waits for finish().
    [[nodiscard]] std::expected<void, std::string> add(const ZipEntry& entry);
    // The central directory, the end records and the comment.
    [[nodiscard]] std::expected<void, std::string> finish();

  private:
    [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes);

    Sink sink_;
    ZipOptions options_;
    std::string central_;
    std::uint64_t offset_ = 0;  // bytes written after the prefix
    std::uint64_t count_ = 0;
    bool started_ = false;
};

// The whole archive in memory. ZIP64 is used when asked for or when a stated size needs it.
[[nodiscard]] std::expected<std::string, std::string> make_zip(const std::vector<ZipEntry>& entries,
                                                               ZipOptions options = {});

// Data as the writer packs it: raw Deflate or one Zstandard frame (with its content size).
[[nodiscard]] std::expected<std::string, std::string> pack(std::uint16_t method,
                                                           std::string_view data,
                                                           const ZipOptions& options = {});

std::uint32_t crc32_of(std::string_view data);

// Little-endian fields, for records a test builds by hand; values are cut to the field's width.
void put16(std::string& out, std::uint64_t v);
void put32(std::string& out, std::uint64_t v);
void put64(std::string& out, std::uint64_t v);

}  // namespace zel_tools
