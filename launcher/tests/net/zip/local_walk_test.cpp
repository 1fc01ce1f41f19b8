// The walk of local headers over an archive whose bytes are still arriving, and the staging of
// each entry it finds as its data arrives: on archives of the project's writer, with bytes that
// come all at once, one at a time or in odd runs, from the first byte or from a header on.

#include "net/zip/local_walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/core/buffer.hpp"
#include "net/core/texts.hpp"
#include "net/zip/decoders.hpp"
#include "net/zip/entry_writer.hpp"
#include "net/zip/format.hpp"
#include "archives.hpp"
#include "support/test_support.hpp"

namespace zel_launcher::net::zip {
namespace {

namespace fs = std::filesystem;
using Kind = LocalWalk::Step::Kind;
using zel_tools::ZipEntry;
using zel_tools::ZipOptions;

// The bytes of an archive that have arrived: [begin, have), growing by `run` bytes at a time
// (0: all the rest at once).
struct Arrival {
    const std::string& archive;
    std::uint64_t begin = 0;
    std::uint64_t have = 0;
    std::size_t run = 0;

    ArchiveBytes here() const {
        return {{reinterpret_cast<const std::uint8_t*>(archive.data()) + begin,
                 static_cast<std::size_t>(have - begin)},
                begin};
    }
    bool more() {
        if (have >= archive.size()) return false;
        have = run == 0 ? archive.size() : std::min<std::uint64_t>(archive.size(), have + run);
        return true;
    }
};

// What the walk made of the archive, and the staging of each entry it yielded.
struct Walked {
    std::vector<LocalEntry> entries;  // completed by their descriptors
    std::vector<std::string> staged;  // each entry's content, or "error: " and its error
    LocalWalk::Step last;             // how it ended: end, or a need the bytes never met
};

// Walks as the early unpacking does beside a download: an entry whose header states its sizes
// is staged and passed over; one without is staged to find its end, when its stream ends by
// itself, and the walk is told where its data ended.
Walked walk(Arrival arrival, std::uint64_t first_header = 0) {
    zel_test::TempDir dir;
    Walked w;
    LocalWalk walk(first_header);
    Buffer piece;
    EXPECT_TRUE(piece.reserve(1000));
    for (;;) {
        const LocalWalk::Step step = walk.next(arrival.here());
        if (step.kind == Kind::need) {
            const bool given = step.from >= arrival.begin && step.to <= arrival.have;
            EXPECT_FALSE(given) << "asked for bytes it was given";
            // Bytes before those given never come.
            if (given || step.from < arrival.begin) {
                w.last = step;
                return w;
            }
            while (arrival.have < step.to)
                if (!arrival.more()) {
                    w.last = step;
                    return w;
                }
            continue;
        }
        if (step.kind == Kind::descriptor) {
            EXPECT_FALSE(w.entries.empty());
            if (!w.entries.empty()) w.entries.back() = step.entry;
            continue;
        }
        if (step.kind == Kind::end) {
            w.last = step;
            return w;
        }
        const LocalEntry& e = step.entry;
        w.entries.push_back(e);
        if (!e.sizes_known && !ends_by_itself(e.info)) {
            w.staged.push_back("not followed");
            continue;  // told nothing, the walk ends
        }
        // The entry's data as it arrives: up to its end when its size is known, otherwise all
        // that is here, the bytes after it included.
        const std::uint64_t data = e.info.data_offset;
        const GrowingInput input = [&](std::uint64_t, std::span<const std::uint8_t>& in,
                                       bool& last) {
            const std::uint64_t end = e.sizes_known ? *e.end : arrival.archive.size();
            if (arrival.have < std::min(end, data + in.size() + 1) && !arrival.more()) return false;
            const std::uint64_t upto = std::min(arrival.have, end);
            in = std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(arrival.archive.data()) + data,
                static_cast<std::size_t>(upto - data));
            last = e.sizes_known && upto == end;
            return true;
        };
        const fs::path file = dir.path() / std::to_string(w.entries.size());
        const Staged staged = stage(e.info, e.sizes_known, input, 1 << 30, file, piece, {});
        w.staged.push_back(staged.file ? zel_test::read_file(file)
                                       : "error: " + staged.file.error().text);
        if (!e.sizes_known && staged.used) walk.data_took(*staged.used);
    }
}

std::vector<ZipEntry> every_method() {
    std::vector<ZipEntry> entries{{.name = "stored.txt", .content = "stored as it is\n"}};
    for (const zel_test::Stream& s : zel_test::streams_of_every_method())
        entries.push_back({.name = "m/" + s.fixture,
                           .content = s.content,
                           .method = s.method,
                           .packed = s.packed,
                           .flags = s.flags});
    return entries;
}

// Deflate entries as a streaming writer makes them, around entries that state their sizes.
std::vector<ZipEntry> with_descriptors(bool bare) {
    std::vector<ZipEntry> entries;
    for (unsigned i = 0; i < 4; ++i) {
        std::string content;
        while (content.size() < 5000 + i * 700) content += "line " + std::to_string(i) + "\n";
        entries.push_back({.name = "d/" + std::to_string(i),
                           .content = content,
                           .method = kDeflate,
                           .descriptor = i != 2,
                           .bare = bare && i % 2 == 1});
    }
    entries.push_back(
        {.name = "z.txt", .content = "zstandard, sizes in its header", .method = kZstd});
    return entries;
}

// Archives the walk follows to their directory: each entry found as the directory has it
// (name, place, method, flags, CRC-32 and sizes, those of a data descriptor from it), its end
// where the next header begins, and its content staged, however the bytes arrive.
TEST(LocalWalk, FollowsEveryEntryToTheDirectoryHoweverTheBytesArrive) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        ZipOptions options;
    } cases[] = {
        {"stored, Deflate, Deflate64, bzip2, LZMA, Zstandard, XZ", every_method(), {}},
        {"the same with ZIP64 extra fields", every_method(), {.zip64 = true}},
        {"data descriptors with 4-byte sizes, with and without signatures",
         with_descriptors(true),
         {}},
        {"data descriptors with 8-byte sizes, with and without signatures",
         with_descriptors(true),
         {.zip64 = true}},
        {"data descriptors with signatures, behind a stub",
         with_descriptors(false),
         {.prefix = std::string(40, 'M')}},
    };
    ASSERT_EQ(every_method().size(), 8u);
    for (const Case& c : cases) {
        const std::string archive = zel_test::zip_of(c.entries, c.options);
        const auto buffer = zel_test::bytes_of(archive);
        auto directory = Archive::open(buffer);
        ASSERT_TRUE(directory) << directory.error();
        ASSERT_EQ(directory->size(), c.entries.size());
        const std::uint64_t first = c.options.prefix.size();
        for (const std::size_t run : {0, 1, 7, 4096}) {
            SCOPED_TRACE(std::string(c.what) + ", in runs of " + std::to_string(run));
            const Walked w = walk(Arrival{archive, 0, 0, run}, first);
            ASSERT_EQ(w.entries.size(), c.entries.size());
            for (std::size_t i = 0; i < w.entries.size(); ++i) {
                const LocalEntry& e = w.entries[i];
                SCOPED_TRACE(e.info.name);
                EXPECT_TRUE(same_entry(e.info, directory->info(i)));
                EXPECT_EQ(e.descriptor, c.entries[i].descriptor);
                EXPECT_EQ(e.sizes_known, !c.entries[i].descriptor);
                ASSERT_TRUE(e.end);
                if (i + 1 < w.entries.size()) {
                    EXPECT_EQ(*e.end, directory->info(i + 1).header_offset);
                }
                EXPECT_EQ(w.staged[i], c.entries[i].content);
            }
            EXPECT_EQ(w.last.kind, Kind::end);
        }
    }
}

// Where the walk stops, and what it found before.
TEST(LocalWalk, EndsWhereNoRecordOrNoEndCanBeFound) {
    const std::string text(3000, 't');
    // Entries of a plain archive, the second one changed.
    struct Case {
        const char* what;
        ZipEntry second;
        std::function<void(std::string& archive, std::uint64_t second_at)> change;
        std::size_t found;   // entries the walk yields
        std::string staged;  // what staging the second made of it, when it was yielded
    } cases[] = {
        {"junk between two entries",
         {.name = "b", .content = text, .method = kDeflate},
         [](std::string& a, std::uint64_t at) { a.insert(at, "junk between entries"); },
         1,
         ""},
        {"an encrypted entry that states its sizes: passed over, refused",
         {.name = "b", .content = text, .flags = kFlagEncrypted},
         {},
         3,
         "error: " + std::string(text::kZip) + kUnsupported + "Password required to decrypt file"},
        {"an encrypted entry followed by its descriptor",
         {.name = "b",
          .content = text,
          .method = kDeflate,
          .flags = kFlagEncrypted,
          .descriptor = true},
         {},
         2,
         "not followed"},
        {"a bzip2 entry followed by its descriptor",
         {.name = "b",
          .content = text,
          .method = kBzip2,
          .packed = "never decoded",
          .descriptor = true},
         {},
         2,
         "not followed"},
        {"a descriptor that states another compressed size",
         {.name = "b", .content = text, .method = kDeflate, .descriptor = true},
         [](std::string& a, std::uint64_t at) {
             // The descriptor ends right before the third header: its compressed size.
             const std::size_t third = a.find("PK\x03\x04", at + 4);
             a[third - 8] ^= 1;
         },
         2,
         text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ZipEntry first{.name = "a", .content = "first"};
        std::string archive =
            zel_test::zip_of({first, c.second, {.name = "c", .content = "third", .method = kZstd}});
        const std::uint64_t second_at = 30 + first.name.size() + first.content.size();
        if (c.change) c.change(archive, second_at);
        const Walked w = walk(Arrival{archive, 0, 0, 5});
        ASSERT_EQ(w.entries.size(), c.found);
        EXPECT_EQ(w.staged[0], "first");
        if (c.found > 1) {
            EXPECT_EQ(w.staged[1], c.staged);
        }
        if (c.found > 2) {
            EXPECT_EQ(w.staged[2], "third");
        }
        EXPECT_EQ(w.last.kind, Kind::end);
    }
}

// Bytes [a, b) of the archive, not its first bytes: the walk begins at a header and reads only
// what it was given; a header cut off where the bytes end, or bytes that begin past where it
// stands, are named as the bytes it needs.
TEST(LocalWalk, ReadsAnyRangeOfTheArchiveAndNamesTheBytesItLacks) {
    const std::vector<ZipEntry> entries = with_descriptors(false);
    const std::string archive = zel_test::zip_of(entries);
    const auto buffer = zel_test::bytes_of(archive);
    auto directory = Archive::open(buffer);
    ASSERT_TRUE(directory);
    const std::uint64_t second = directory->info(1).header_offset;
    const std::uint64_t second_data = directory->info(1).data_offset;

    // From the second header on, all of it there.
    Walked w = walk(Arrival{archive, second, archive.size(), 0}, second);
    ASSERT_EQ(w.entries.size(), entries.size() - 1);
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_TRUE(same_entry(w.entries[i - 1].info, directory->info(i)));
        EXPECT_EQ(w.staged[i - 1], entries[i].content);
    }
    EXPECT_EQ(w.last.kind, Kind::end);

    // Cut inside the second header's fixed part, and inside its name: the whole header asked
    // for, from where it begins.
    for (const std::uint64_t cut : {second + 10, second_data - 1}) {
        LocalWalk from_second(second);
        const Arrival cut_off{archive, second, cut, 0};
        const LocalWalk::Step step = from_second.next(cut_off.here());
        ASSERT_EQ(step.kind, Kind::need);
        EXPECT_EQ(step.from, second);
        EXPECT_EQ(step.to, cut < second + kLocalSize ? second + kLocalSize : second_data);
    }
    // A header that states a size beyond any archive: the walk asks for the bytes after it up
    // to the last offset there is, never for bytes it wrapped around to.
    // (Its data begins at 30 + 1 + 20 and ends 10 bytes short of the last offset.)
    const std::string huge = zel_test::zip_of(
        {{.name = "a", .content = "x", .csize = UINT64_MAX - 61}, {.name = "b"}}, {.zip64 = true});
    const Walked beyond = walk(Arrival{huge, 0, 0, 0});
    ASSERT_EQ(beyond.entries.size(), 1u);
    EXPECT_EQ(beyond.last.kind, Kind::need);
    EXPECT_EQ(beyond.last.from, UINT64_MAX - 10);
    EXPECT_EQ(beyond.last.to, UINT64_MAX);

    // Bytes that begin after the header the walk stands at.
    LocalWalk from_second(second);
    const LocalWalk::Step step =
        from_second.next(Arrival{archive, second + 1, archive.size()}.here());
    ASSERT_EQ(step.kind, Kind::need);
    EXPECT_EQ(step.from, second);
}

}  // namespace
}  // namespace zel_launcher::net::zip
