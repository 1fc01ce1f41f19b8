// The decoders of every method: whole, in pieces and as their bytes arrive, with the same bytes
// and the same errors every way, and the errors of lying sizes and damaged data.

#include "net/zip/decoders.hpp"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "archives.hpp"
#include "net/core/buffer.hpp"
#include "net/core/texts.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace zip = zel_launcher::net::zip;
namespace text = zel_launcher::net::text;

// Archives come from the project's writer, which states every field a hostile archive may lie
// in; the records built by hand below use its field helpers.
using Item = zel_tools::ZipEntry;
using zel_test::bytes_of;
using zel_test::extract;
using zel_test::Stream;
using zel_test::streams_of_every_method;
using zel_test::tree;
using zel_test::zip_of;
using zel_test::zip_text;
using zel_test::zstd_frame;
using zel_tools::put32;

std::string xz_stream(const std::string& in) {
    std::string out(lzma_stream_buffer_bound(in.size()), '\0');
    std::size_t pos = 0;
    lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr,
                            reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
                            reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
    out.resize(pos);
    return out;
}

std::string bzip2_stream(const std::string& in) {
    std::string out(in.size() + in.size() / 100 + 600, '\0');
    auto size = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(in.data()),
                             static_cast<unsigned>(in.size()), 9, 0, 0);
    out.resize(size);
    return out;
}

TEST(Decoders, ConcatenatedFramesAndStreamsDecodeWhole) {
    std::string a(70000, 'a'), b = "then something else\n";
    std::string skippable;  // a Zstandard skippable frame carrying 4 bytes
    put32(skippable, 0x184d2a50);
    put32(skippable, 4);
    skippable += "skip";
    zel_test::TempDir dest;
    auto r = extract(zip_of({{.name = "zstd_two_frames",
                              .content = a + b,
                              .method = 93,
                              .packed = zstd_frame(a, false) + skippable + zstd_frame(b, true)},
                             {.name = "xz_two_streams",
                              .content = a + b,
                              .method = 95,
                              .packed = xz_stream(a) + xz_stream(b)},
                             {.name = "bzip2_two_streams",
                              .content = a + b,
                              .method = 12,
                              .packed = bzip2_stream(a) + bzip2_stream(b)}}),
                     dest.path());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(zel_test::read_file(dest.path() / "bzip2_two_streams"), a + b);
    EXPECT_EQ(zel_test::read_file(dest.path() / "zstd_two_frames"), a + b);
    EXPECT_EQ(zel_test::read_file(dest.path() / "xz_two_streams"), a + b);
}

TEST(Decoders, DecodingInPiecesGivesTheWholeDecodingsBytesAndErrors) {
    // Every method that decodes in pieces, through a piece far smaller than the content: the
    // same bytes as one whole decoding, and for lying sizes and cut data the same error.
    auto streams = streams_of_every_method();
    int methods = 0;
    for (const Stream& s : streams) {
        if (!zip::decodes_in_pieces(s.method)) continue;
        ++methods;
        const auto in = bytes_of(s.packed);
        const std::uint64_t real = s.content.size();
        ASSERT_GT(real, 3000u) << s.fixture;
        struct Case {
            const char* what;
            std::uint64_t size;
            std::size_t keep;
        } cases[] = {
            {"as declared", real, in.size()},
            {"declared one byte more", real + 1, in.size()},
            {"declared one byte less", real - 1, in.size()},
            {"declared one piece less", real - 1000, in.size()},
            {"data cut in half", real, in.size() / 2},
        };
        for (const Case& c : cases) {
            const std::string what = s.fixture + ": " + c.what;
            const std::span<const std::uint8_t> packed(in.data(), c.keep);
            zel_launcher::net::Buffer whole;
            auto expected = zip::decode_into(s.method, s.flags, packed, c.size, whole);
            zel_launcher::net::Buffer piece;
            ASSERT_TRUE(piece.reserve(1000));
            std::string got;
            std::size_t largest = 0;
            auto r = zip::decode_pieces(s.method, s.flags, packed, c.size, piece,
                                        [&](std::span<const std::uint8_t> bytes) {
                                            got.append(bytes.begin(), bytes.end());
                                            largest = std::max(largest, bytes.size());
                                            return true;
                                        });
            if (expected) {
                ASSERT_TRUE(r) << what << ": " << r.error();
                EXPECT_EQ(got, s.content) << what;
                EXPECT_LE(largest, piece.capacity()) << what;
            } else {
                ASSERT_FALSE(r) << what;
                EXPECT_EQ(r.error(), expected.error()) << what;
            }
        }
        // A sink that says stop ends it at once, as a cancellation.
        zel_launcher::net::Buffer piece;
        ASSERT_TRUE(piece.reserve(1000));
        int calls = 0;
        auto stopped =
            zip::decode_pieces(s.method, s.flags, in, real, piece,
                               [&](std::span<const std::uint8_t>) { return ++calls < 2; });
        ASSERT_FALSE(stopped) << s.fixture;
        EXPECT_EQ(stopped.error().kind, zel_launcher::net::ErrorKind::cancelled) << s.fixture;
        EXPECT_EQ(calls, 2) << s.fixture;
    }
    EXPECT_EQ(methods, 6);  // Deflate, bzip2, two LZMA, Zstandard, XZ
}

// Decodes `packed` as if it arrived in pieces of the sizes in `steps` (the last one repeated),
// the whole of it at first when steps is empty; what came out, or the error.
struct Arrived {
    zel_launcher::net::Result<std::uint64_t> used;
    std::string got;
    int waits = 0;
};
Arrived decode_as_it_arrives(const Stream& s, std::span<const std::uint8_t> packed,
                             std::optional<std::uint64_t> size, std::vector<std::size_t> steps,
                             std::size_t known_end) {
    Arrived a{std::uint64_t{0}, {}, 0};
    std::size_t there = 0, step = 0;
    // The bytes are copied each time, to a fresh place: a decoder that kept a pointer into
    // what it was given before reads freed memory (ASan) or wrong bytes.
    std::vector<std::uint8_t> copy;
    const zip::GrowingInput input = [&](std::uint64_t, std::span<const std::uint8_t>& in,
                                        bool& last) {
        ++a.waits;
        const std::size_t n =
            steps.empty() ? packed.size() : steps[std::min(step++, steps.size() - 1)];
        there = std::min(packed.size(), there + n);
        copy.assign(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(there));
        in = copy;
        last = there >= known_end;
        return true;
    };
    zel_launcher::net::Buffer piece;
    EXPECT_TRUE(piece.reserve(1000));
    a.used = zip::decode_arriving(s.method, s.flags, input, size, std::uint64_t{1} << 30, piece,
                                  [&](std::span<const std::uint8_t> bytes) {
                                      a.got.append(bytes.begin(), bytes.end());
                                      return true;
                                  });
    return a;
}

TEST(Decoders, DecodingWhileTheBytesArriveGivesTheSameBytesWhereverTheyBreak) {
    auto streams = streams_of_every_method();
    int methods = 0;
    for (const Stream& s : streams) {
        if (!zip::decodes_in_pieces(s.method)) continue;
        ++methods;
        const auto in = bytes_of(s.packed);
        const std::uint64_t real = s.content.size();
        for (std::vector<std::size_t> steps :
             {std::vector<std::size_t>{}, {1}, {7, 1, 3}, {4096}, {in.size() - 1, 1}}) {
            const std::string what =
                s.fixture + " in pieces of " +
                (steps.empty() ? std::string("all") : std::to_string(steps[0]));
            Arrived a = decode_as_it_arrives(s, in, real, steps, in.size());
            ASSERT_TRUE(a.used) << what << ": " << a.used.error();
            EXPECT_EQ(a.got, s.content) << what;
            EXPECT_LE(*a.used, in.size()) << what;
        }
        // Cut data and a lying size end in the error a whole decoding gives.
        for (auto [keep, size] : {std::pair{in.size() / 2, real}, std::pair{in.size(), real + 1}}) {
            zel_launcher::net::Buffer whole;
            auto expected = zip::decode_into(
                s.method, s.flags, std::span<const std::uint8_t>(in).first(keep), size, whole);
            ASSERT_FALSE(expected) << s.fixture;
            Arrived a = decode_as_it_arrives(s, std::span<const std::uint8_t>(in).first(keep), size,
                                             {100}, keep);
            ASSERT_FALSE(a.used) << s.fixture;
            EXPECT_EQ(a.used.error(), expected.error()) << s.fixture;
        }
        // An input that says stop ends it as a cancellation.
        zel_launcher::net::Buffer piece;
        ASSERT_TRUE(piece.reserve(1000));
        const zip::GrowingInput refuse = [](std::uint64_t, std::span<const std::uint8_t>&, bool&) {
            return false;
        };
        auto stopped = zip::decode_arriving(s.method, s.flags, refuse, real, real, piece,
                                            [](std::span<const std::uint8_t>) { return true; });
        ASSERT_FALSE(stopped) << s.fixture;
        EXPECT_EQ(stopped.error().kind, zel_launcher::net::ErrorKind::cancelled) << s.fixture;
    }
    EXPECT_EQ(methods, 6);
}

TEST(Decoders, ADeflateStreamOfUnknownSizeEndsWhereItsDataEnds) {
    // As an entry followed by its data descriptor and the next header: the stream's own end
    // tells how many bytes it took, whatever follows and however the bytes arrive.
    for (const Stream& s : streams_of_every_method()) {
        if (s.fixture != "deflate.zip") continue;
        std::string followed = s.packed + std::string("PK\x07\x08", 4) + std::string(12, 'x') +
                               std::string("PK\x03\x04", 4);
        const auto in = bytes_of(followed);
        for (std::vector<std::size_t> steps :
             {std::vector<std::size_t>{}, {1}, {s.packed.size(), 3}}) {
            Arrived a = decode_as_it_arrives(s, in, std::nullopt, steps, SIZE_MAX);
            ASSERT_TRUE(a.used) << a.used.error();
            EXPECT_EQ(*a.used, s.packed.size());
            EXPECT_EQ(a.got, s.content);
        }
        // More output than the limit is an error, never written past it.
        zel_launcher::net::Buffer piece;
        ASSERT_TRUE(piece.reserve(1000));
        std::uint64_t out = 0;
        const zip::GrowingInput all = [&](std::uint64_t, std::span<const std::uint8_t>& bytes,
                                          bool& last) {
            bytes = in;
            last = true;
            return true;
        };
        auto r = zip::decode_arriving(s.method, s.flags, all, std::nullopt, 1000, piece,
                                      [&](std::span<const std::uint8_t> b) {
                                          out += b.size();
                                          return true;
                                      });
        ASSERT_FALSE(r);
        EXPECT_LE(out, 1000u);
        return;
    }
    FAIL() << "no Deflate stream";
}

TEST(Decoders, ConcatenatedBzip2StreamsSplitAtTheirJoinDecodeWhole) {
    for (const Stream& s : streams_of_every_method()) {
        if (s.method != 12) continue;
        const std::string twice = s.packed + s.packed;
        const auto in = bytes_of(twice);
        Stream both = s;
        for (std::vector<std::size_t> steps :
             {std::vector<std::size_t>{s.packed.size(), 1}, {s.packed.size() + 2, 1}}) {
            Arrived a = decode_as_it_arrives(both, in, 2 * s.content.size(), steps, in.size());
            ASSERT_TRUE(a.used) << a.used.error();
            EXPECT_EQ(a.got, s.content + s.content);
        }
        return;
    }
    FAIL() << "no bzip2 stream";
}

TEST(Decoders, LyingSizesAndTruncatedDataEndInAnError) {
    auto streams = streams_of_every_method();
    ASSERT_EQ(streams.size(), 7u);
    for (const Stream& s : streams) {
        std::uint64_t real = s.content.size();
        struct Lie {
            const char* what;
            std::optional<std::uint64_t> usize;
            std::size_t keep;  // compressed bytes kept
        } lies[] = {
            {"declared one byte more", real + 1, s.packed.size()},
            {"declared one byte less", real - 1, s.packed.size()},
            {"declared empty", 0, s.packed.size()},
            {"declared far beyond memory", std::uint64_t{1} << 46, s.packed.size()},
            {"declared 4 GiB - 1", 0xfffffffeu, s.packed.size()},
            {"data cut in half", std::nullopt, s.packed.size() / 2},
            {"data cut to 3 bytes", std::nullopt, 3},
        };
        for (const Lie& lie : lies) {
            zel_test::TempDir dest;
            Item it{.name = "p.txt",
                    .content = s.content,
                    .method = s.method,
                    .packed = s.packed.substr(0, lie.keep),
                    .flags = s.flags,
                    .usize = lie.usize};
            auto r = extract(zip_of({it}), dest.path());
            ASSERT_FALSE(r) << s.fixture << ": " << lie.what;
            EXPECT_EQ(r.error().text.rfind(text::kZip, 0), 0u) << r.error();
            EXPECT_TRUE(tree(dest.path()).empty()) << s.fixture << ": " << lie.what;

            // The same lie after a larger entry, whose decode buffer is then reused: its room
            // must still end at the lying entry's own size.
            zel_test::TempDir after;
            Item big{.name = "big.bin", .content = std::string(1 << 20, 'x'), .method = 8};
            auto r2 = extract(zip_of({big, it}), after.path());
            ASSERT_FALSE(r2) << s.fixture << " after a larger entry: " << lie.what;
            EXPECT_EQ(r2.error(), r.error()) << s.fixture << ": " << lie.what;
            EXPECT_FALSE(fs::exists(after.path() / "p.txt"));
        }
    }
}

TEST(Decoders, SizeErrorsNameTheFault) {
    std::string content(5000, 'z');
    // A valid Zstandard frame of one raw block whose header asks for a 2 GiB window.
    std::string greedy_frame;
    put32(greedy_frame, 0xfd2fb528);
    greedy_frame += '\0';                                  // no content size, not single-segment
    greedy_frame += static_cast<char>(21 << 3);            // window 2^(10 + 21)
    greedy_frame += std::string("\x29\0\0", 3) + "hello";  // last raw block of 5 bytes
    struct Case {
        const char* what;
        Item item;
        std::string error;
    } cases[] = {
        {"output beyond the declared size",
         {.name = "a", .content = content, .method = 8, .usize = 4999},
         zip_text("i/o error: Entry is larger than its declared size")},
        {"output short of the declared size",
         {.name = "a", .content = content, .method = 8, .usize = 5001},
         zip_text("i/o error: Entry is smaller than its declared size")},
        {"declared far beyond what Deflate can reach",
         {.name = "a", .content = content, .method = 8, .usize = std::uint64_t{1} << 40},
         zip_text("i/o error: Entry is smaller than its declared size")},
        {"stored sizes that differ",
         {.name = "a", .content = content, .usize = 4000},
         zip_text("invalid Zip archive: Stored entry sizes differ")},
        {"compressed size beyond the archive",
         {.name = "a", .content = content, .csize = 1u << 30},
         zip_text("invalid Zip archive: Entry data out of bounds")},
        {"Zstandard window far beyond the entry",
         {.name = "a", .content = "hello", .method = 93, .packed = greedy_frame},
         zip_text("i/o error: Out of memory")},
        {"garbage instead of Deflate data",
         {.name = "a", .content = content, .method = 8, .packed = std::string(64, '\xff')},
         zip_text("i/o error: Deflate data is corrupt")},
    };
    for (const Case& c : cases) {
        zel_test::TempDir dest;
        auto r = extract(zip_of({c.item}), dest.path());
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
}

}  // namespace
