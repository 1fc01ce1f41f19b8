// Entries decoded while the download arrives: what was staged counts only where the central
// directory agrees with it, nothing reaches the version folder before the digest matched, the
// staging goes on every way out, and it holds no more memory for a large entry than a small one.
// The builds are served paced (32 MB/s, below the rate at which staging stops), so that the
// staging really runs beside the download.

#include "net/store/early_unpack.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stop_token>

#include "net/core/texts.hpp"
#include "net/store/digest.hpp"
#include "net/store/download_file.hpp"
#include "net/store/install.hpp"
#include "net/store/product_store.hpp"
#include "net/zip/reader.hpp"
#include "support/range_server.hpp"
#include "support/test_support.hpp"
#include "zip_writer/zip_writer.hpp"

namespace zel_launcher::net {
namespace {

namespace fs = std::filesystem;
using zel_test::RangeServer;
using zel_test::read_file;
using zel_tools::ZipEntry;

// Bytes that neither compress nor repeat, and text that compresses well.
std::string noise(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15ull * (seed + 1);
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return out;
}
std::string text_of(std::size_t size, unsigned seed) {
    std::string out;
    for (unsigned line = 0; out.size() < size; ++line)
        out += "line " + std::to_string(line * 7919u + seed) + " of the build\n";
    out.resize(size);
    return out;
}

std::uint32_t le32_at(const std::string& zip, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(zip[at + i]);
    return v;
}
std::uint16_t le16_at(const std::string& zip, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(zip[at]) |
                                      static_cast<unsigned char>(zip[at + 1]) << 8);
}
void set16(std::string& zip, std::size_t at, std::uint64_t v) {
    std::string field;
    zel_tools::put16(field, v);
    zip.replace(at, 2, field);
}
void set32(std::string& zip, std::size_t at, std::uint64_t v) {
    std::string field;
    zel_tools::put32(field, v);
    zip.replace(at, 4, field);
}

// Where an entry's records lie in an archive without a comment or ZIP64 records.
struct Records {
    std::size_t local = 0;    // its local header
    std::size_t central = 0;  // its directory record
};
Records records_of(const std::string& zip, std::size_t index) {
    const std::size_t end = zip.size() - 22;
    std::size_t at = le32_at(zip, end + 16);
    for (std::size_t i = 0; i < index; ++i)
        at += 46 + le16_at(zip, at + 28) + le16_at(zip, at + 30) + le16_at(zip, at + 32);
    return {le32_at(zip, at + 42), at};
}
// Field offsets within the two records.
constexpr std::size_t kLocalFlags = 6, kLocalMethod = 8, kLocalCrc = 14, kLocalCsize = 18,
                      kLocalUsize = 22, kLocalName = 30;
constexpr std::size_t kCentralFlags = 8, kCentralCrc = 16;

// Takes entry `index` out of the central directory: its local header and data stay where they
// are, an entry only the local headers know.
void drop_from_directory(std::string& zip, std::size_t index) {
    const Records r = records_of(zip, index);
    const std::size_t length = 46 + le16_at(zip, r.central + 28) + le16_at(zip, r.central + 30) +
                               le16_at(zip, r.central + 32);
    zip.erase(r.central, length);
    const std::size_t end = zip.size() - 22;
    set16(zip, end + 8, le16_at(zip, end + 8) - 1);
    set16(zip, end + 10, le16_at(zip, end + 10) - 1);
    set32(zip, end + 12, le32_at(zip, end + 12) - length);
}

Entitlement product_of(const std::string& zip, const std::string& sha256 = "") {
    return Entitlement{.slug = "hello",
                       .name = "Hello",
                       .version = "2.1",
                       .entrypoint = "bin/run",
                       .latest = Latest{"build.zip", static_cast<std::int64_t>(zip.size()),
                                        sha256.empty() ? sha256_hex(zip) : sha256}};
}

fs::path product_folder(const zel_test::IsolatedHome& home) {
    return home.apps_dir() / "hello";
}
fs::path staging_of(const zel_test::IsolatedHome& home) {
    return EarlyUnpack::folder_in(product_folder(home));
}

// The staged files there are now, by content; one still being written is passed over (on
// Windows nobody else may open it meanwhile).
std::vector<std::string> staged_contents(const zel_test::IsolatedHome& home) {
    std::vector<std::string> contents;
    std::error_code ec;
    for (fs::directory_iterator it(staging_of(home), ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path(), std::ios::binary);
        if (in)
            contents.emplace_back(std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>());
    }
    return contents;
}
bool staged_one_of(const zel_test::IsolatedHome& home, const std::string& content) {
    const auto staged = staged_contents(home);
    return std::find(staged.begin(), staged.end(), content) != staged.end();
}

// Every file below a version folder but the marker, by its path there.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().filename() != ".ok")
            files[zel_test::generic_utf8(fs::relative(it->path(), dir))] = read_file(it->path());
    return files;
}

// An install that, once `at` bytes of the body arrived, waits (holding the download there) until
// the staging holds `content`, and tells whether it did: the staging ran, and got that far.
struct Watched {
    Result<fs::path> result;
    bool staged = false;
};
Watched install_watching(const zel_test::IsolatedHome& home, const Entitlement& product,
                         std::uint64_t at, const std::string& content) {
    Watched w{std::unexpected(Error(ErrorKind::other, "not run")), false};
    bool looked = false;
    w.result = ensure_binary(
        client(), zel_test::apps(), "tok", product, {}, {}, [&](const StepProgress& p) {
            if (looked || p.step != StepProgress::Step::download || p.done < at) return;
            looked = true;
            w.staged = zel_test::wait_until([&] { return staged_one_of(home, content); });
        });
    return w;
}

const std::string kRun = "#!/bin/sh\nexit 0\n";

// The build the cases change: a lying entry after the executable, then enough bytes that its
// staging is done long before the last byte.
struct Build {
    std::string zip;
    std::string content;      // what the directory's data/l.bin holds
    std::uint64_t after = 0;  // a byte well past that entry's data
};
Build build_with(std::uint16_t method, std::vector<ZipEntry> before = {}, bool descriptor = false) {
    Build b;
    b.content = text_of(200'000, 1);
    std::vector<ZipEntry> entries{{.name = "bin/run", .content = kRun}};
    for (ZipEntry& e : before) entries.push_back(std::move(e));
    entries.push_back(
        {.name = "data/l.bin", .content = b.content, .method = method, .descriptor = descriptor});
    entries.push_back({.name = "data/pad.bin", .content = noise(1'500'000, 2)});
    b.zip = zel_test::zip_of(entries);
    const Records r = records_of(b.zip, entries.size() - 1);
    b.after = r.local + 256 * 1024;
    return b;
}

TEST(EarlyUnpack, WhereTheLocalHeadersDisagreeTheTreeIsTheDirectorysAlone) {
    const std::string hidden = text_of(200'000, 9);
    struct Case {
        const char* what;
        std::uint16_t method;
        std::vector<ZipEntry> before;
        // Changes the archive; gives what a staging that trusted the local headers stages.
        std::function<std::string(std::string& zip, const Build& b)> lie;
        std::size_t index = 1;        // of data/l.bin in the directory
        const char* error = nullptr;  // the install's, when the directory's entry is broken
        bool descriptor = false;      // data/l.bin written as a streaming writer does
    } cases[] = {
        {"another name",
         zel_tools::kDeflate,
         {},
         [](std::string& zip, const Build& b) {
             zip[records_of(zip, 1).local + kLocalName + 5] = 'm';  // data/m.bin
             return b.content;
         }},
        {"a shorter size, with the CRC-32 of what it covers",
         zel_tools::kStored,
         {},
         [](std::string& zip, const Build& b) {
             const std::size_t local = records_of(zip, 1).local;
             const std::string shorter = b.content.substr(0, b.content.size() - 1000);
             set32(zip, local + kLocalCsize, shorter.size());
             set32(zip, local + kLocalUsize, shorter.size());
             set32(zip, local + kLocalCrc, zel_tools::crc32_of(shorter));
             return shorter;
         }},
        {"another CRC-32 in the directory",
         zel_tools::kDeflate,
         {},
         [](std::string& zip, const Build& b) {
             const std::size_t central = records_of(zip, 1).central;
             set32(zip, central + kCentralCrc, le32_at(zip, central + kCentralCrc) ^ 1);
             return b.content;
         },
         1,
         zip::kInvalidChecksum},
        {"stored where the directory says Deflate",
         zel_tools::kDeflate,
         {},
         [](std::string& zip, const Build&) {
             const std::size_t local = records_of(zip, 1).local;
             const std::size_t data =
                 local + kLocalName + le16_at(zip, local + 26) + le16_at(zip, local + 28);
             const std::string packed = zip.substr(data, le32_at(zip, local + kLocalCsize));
             set16(zip, local + kLocalMethod, 0);
             set32(zip, local + kLocalUsize, packed.size());
             set32(zip, local + kLocalCrc, zel_tools::crc32_of(packed));
             return packed;
         }},
        {"a data descriptor, and another CRC-32 in the directory",
         zel_tools::kDeflate,
         {},
         [](std::string& zip, const Build& b) {
             const std::size_t central = records_of(zip, 1).central;
             set32(zip, central + kCentralCrc, le32_at(zip, central + kCentralCrc) ^ 1);
             return b.content;
         },
         1,
         zip::kInvalidChecksum,
         true},
        {"a data descriptor whose stream the directory says ends later",
         zel_tools::kDeflate,
         {},
         [](std::string& zip, const Build& b) {
             // The descriptor's signature taken in: the entry's data as the directory has it.
             const Records r = records_of(zip, 1);
             set32(zip, r.central + 20, le32_at(zip, r.central + 20) + 4);
             return b.content;
         },
         1,
         nullptr,
         true},
        {"an entry only in the local headers, of the same name",
         zel_tools::kStored,
         {{.name = "data/l.bin", .content = hidden}},
         [&hidden](std::string& zip, const Build&) {
             drop_from_directory(zip, 1);
             return hidden;
         }},
        {"no data descriptor, where the directory has one",
         zel_tools::kStored,
         {},
         [](std::string& zip, const Build& b) {
             const Records r = records_of(zip, 1);
             set16(zip, r.central + kCentralFlags, le16_at(zip, r.central + kCentralFlags) | 8);
             const std::string shorter = b.content.substr(0, b.content.size() - 16);
             set32(zip, r.local + kLocalCsize, shorter.size());
             set32(zip, r.local + kLocalUsize, shorter.size());
             set32(zip, r.local + kLocalCrc, zel_tools::crc32_of(shorter));
             return shorter;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zel_test::IsolatedHome home;
        Build b = build_with(c.method, c.before, c.descriptor);
        const std::string staged = c.lie(b.zip, b);
        RangeServer server(b.zip);
        Watched w = install_watching(home, product_of(b.zip), b.after, staged);
        EXPECT_TRUE(w.staged) << "what the local header describes was staged";
        const fs::path dir = product_folder(home) / "2.1";
        if (c.error) {
            ASSERT_FALSE(w.result);
            EXPECT_EQ(w.result.error(), std::string(text::kZip) + c.error);
            EXPECT_FALSE(installed(zel_test::apps(), "hello", "2.1"));
        } else {
            ASSERT_TRUE(w.result) << w.result.error();
            const std::map<std::string, std::string> expected{
                {"bin/run", kRun},
                {"data/l.bin", b.content},
                {"data/pad.bin", noise(1'500'000, 2)}};
            EXPECT_EQ(tree_of(dir), expected);
        }
        EXPECT_FALSE(fs::exists(staging_of(home)));
    }
}

TEST(EarlyUnpack, ADigestMismatchAfterStagingLeavesTheVersionFolderAsItWas) {
    zel_test::IsolatedHome home;
    const Build b = build_with(zel_tools::kDeflate);
    const fs::path dir = product_folder(home) / "2.1";
    fs::create_directories(dir);
    zel_test::write_file(dir / "old.txt", "an earlier try's");
    RangeServer server(b.zip);
    Watched w =
        install_watching(home, product_of(b.zip, sha256_hex("another build")), b.after, b.content);
    EXPECT_TRUE(w.staged);
    ASSERT_FALSE(w.result);
    EXPECT_EQ(w.result.error(), text::kChecksumMismatch);
    EXPECT_EQ(tree_of(dir), (std::map<std::string, std::string>{{"old.txt", "an earlier try's"}}));
    EXPECT_FALSE(fs::exists(staging_of(home)));
    EXPECT_FALSE(fs::exists(DownloadFile::file_in(product_folder(home))));
}

// A build a streaming writer made: every entry's sizes follow its data. Its Deflate entries are
// found one after the other by decoding them, staged, and moved in; in a ZIP64 archive, and with
// descriptors with and without their signature.
TEST(EarlyUnpack, EntriesWithDataDescriptorsAreStagedOneAfterTheOther) {
    for (const bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "ZIP64" : "plain");
        zel_test::IsolatedHome home;
        std::vector<ZipEntry> entries{{.name = "bin/run",
                                       .content = kRun,
                                       .method = zel_tools::kDeflate,
                                       .descriptor = true}};
        for (unsigned i = 0; i < 5; ++i)
            entries.push_back({.name = "data/" + std::to_string(i) + ".txt",
                               .content = text_of(300'000, i),
                               .method = zel_tools::kDeflate,
                               .descriptor = true,
                               .bare = i % 2 == 1});
        entries.push_back({.name = "data/pad.bin", .content = noise(1'500'000, 2)});
        const std::string zip = zel_test::zip_of(entries, {.zip64 = zip64});
        RangeServer server(zip);
        // The last entry with a descriptor is staged before the body ends.
        // (records_of knows no ZIP64 records: the name's first place is in its local header)
        const std::size_t pad = zip.find("data/pad.bin") - kLocalName;
        Watched w = install_watching(home, product_of(zip), pad + 256 * 1024, entries[5].content);
        ASSERT_TRUE(w.result) << w.result.error();
        EXPECT_TRUE(w.staged);
        std::map<std::string, std::string> expected;
        for (const ZipEntry& e : entries) expected[e.name] = e.content;
        EXPECT_EQ(tree_of(product_folder(home) / "2.1"), expected);
        EXPECT_FALSE(fs::exists(staging_of(home)));
    }
}

// A Deflate64 entry, of the method that decodes only whole, is staged once its bytes are there.
TEST(EarlyUnpack, ASmallDeflate64EntryIsStagedWhole) {
    const std::string fixture = read_file(fs::path(ZEL_FIXTURES_DIR) / "zip" / "deflate64.zip");
    auto archive =
        zip::Archive::open({reinterpret_cast<const std::uint8_t*>(fixture.data()), fixture.size()});
    ASSERT_TRUE(archive);
    std::optional<ZipEntry> entry;
    for (std::size_t i = 0; i < archive->size(); ++i) {
        auto file = archive->by_index(i);
        if (archive->info(i).method != 9 || !file) continue;
        auto content = file->read();
        ASSERT_TRUE(content);
        const auto packed = file->compressed();
        entry = ZipEntry{.name = "data/64.txt",
                         .content = std::string(content->span().begin(), content->span().end()),
                         .method = 9,
                         .packed = std::string(packed.begin(), packed.end())};
    }
    ASSERT_TRUE(entry);
    zel_test::IsolatedHome home;
    const std::vector<ZipEntry> entries{{.name = "bin/run", .content = kRun},
                                        *entry,
                                        {.name = "data/pad.bin", .content = noise(1'500'000, 2)}};
    const std::string zip = zel_test::zip_of(entries);
    RangeServer server(zip);
    Watched w = install_watching(home, product_of(zip), records_of(zip, 2).local + 256 * 1024,
                                 entry->content);
    ASSERT_TRUE(w.result) << w.result.error();
    EXPECT_TRUE(w.staged);
    std::map<std::string, std::string> expected;
    for (const ZipEntry& e : entries) expected[e.name] = e.content;
    EXPECT_EQ(tree_of(product_folder(home) / "2.1"), expected);
}

// The body ends while its last entry is being decoded: with little of it left, the rest is
// decoded and the entry counts as staged (the unpacking would start it over).
TEST(EarlyUnpack, TheEntryUnderWayAtTheLastByteIsFinishedWhenLittleOfItIsLeft) {
    zel_test::TempDir dir;
    const std::string last = text_of(3'000'000, 5);
    const std::string zip =
        zel_test::zip_of({{.name = "bin/run", .content = kRun},
                          {.name = "data/last", .content = last, .method = zel_tools::kDeflate}});
    const AnnouncedBuild build{"2.1", static_cast<std::int64_t>(zip.size()), sha256_hex(zip)};
    auto download = DownloadFile::open(dir.path(), build);
    ASSERT_TRUE(download && download->start_over(std::nullopt, zip.size()));
    EarlyUnpack early(*download, dir.path());
    early.start(0, zip.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(zip.data());
    const auto append = [&](std::size_t from, std::size_t to) {
        ASSERT_TRUE(download->append({bytes + from, to - from}));
        early.arrived(download->have());
    };
    // Up to two thirds into the last entry's data; the entry is under way once its staging
    // file has begun.
    const Records r = records_of(zip, 1);
    const std::size_t into = r.local + le32_at(zip, r.central + 20) * 2 / 3;
    append(0, into);
    const fs::path file = EarlyUnpack::folder_in(dir.path()) / "1";
    ASSERT_TRUE(zel_test::wait_until([&] {
        std::error_code ec;
        return fs::file_size(file, ec) >= 256 * 1024 && !ec;
    }));
    EXPECT_EQ(early.staged(), 1u);
    append(into, zip.size());
    early.finish();
    EXPECT_EQ(early.staged(), 2u);
    auto mapped = download->map();
    ASSERT_TRUE(mapped);
    auto archive = zip::Archive::open(mapped->bytes());
    ASSERT_TRUE(archive);
    // The version folder is made first, as the install makes it; a link left in place of one
    // of its folders is never moved through.
    fs::create_directories(dir.path() / "2.1");
    fs::create_directories(dir.path() / "outside");
    const bool linked = zel_test::make_symlink(dir.path() / "outside", dir.path() / "2.1" / "data");
    const std::vector<bool> moved = early.move_into(*archive, dir.path() / "2.1");
    EXPECT_EQ(moved, (std::vector<bool>{true, true}));
    EXPECT_EQ(read_file(dir.path() / "2.1" / "data" / "last"), last);
    EXPECT_EQ(fs::symlink_status(dir.path() / "2.1" / "data").type(), fs::file_type::directory);
    if (linked) {
        EXPECT_TRUE(fs::is_empty(dir.path() / "outside"));
    }
    EXPECT_FALSE(fs::exists(EarlyUnpack::folder_in(dir.path())));
}

// Stopped part-way, the install leaves its part and no staging; the next one continues the part,
// stages the entries of the rest as they arrive, and installs the directory's tree.
TEST(EarlyUnpack, AResumedDownloadStagesThePartItReceives) {
    zel_test::IsolatedHome home;
    std::vector<ZipEntry> entries{{.name = "bin/run", .content = kRun}};
    for (unsigned i = 0; i < 6; ++i)
        entries.push_back({.name = "data/" + std::to_string(i) + ".bin",
                           .content = noise(400'000, i),
                           .method = i % 2 ? zel_tools::kZstd : zel_tools::kDeflate});
    const std::string zip = zel_test::zip_of(entries);
    const Entitlement product = product_of(zip);
    RangeServer server(zip);

    std::stop_source stop;
    const std::uint64_t stop_at = zip.size() / 3;
    server.hold_next_at(stop_at);
    auto stopped =
        ensure_binary(client(), zel_test::apps(), "tok", product, {}, stop.get_token(),
                      [&](const StepProgress& p) {
                          if (p.step == StepProgress::Step::download && p.done >= stop_at)
                              stop.request_stop();
                      });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, ErrorKind::cancelled);
    EXPECT_FALSE(fs::exists(staging_of(home)));
    const std::uint64_t kept = fs::file_size(DownloadFile::file_in(product_folder(home)));

    // The last entry but one lies wholly in the rest: it is staged before the last byte.
    const Records last = records_of(zip, entries.size() - 1);
    ASSERT_GT(records_of(zip, entries.size() - 2).local, kept);
    Watched w = install_watching(home, product, last.local + 64 * 1024,
                                 entries[entries.size() - 2].content);
    ASSERT_TRUE(w.result) << w.result.error();
    EXPECT_TRUE(w.staged);
    EXPECT_EQ(server.ranges().back(), "bytes=" + std::to_string(kept) + "-");
    std::map<std::string, std::string> expected;
    for (const ZipEntry& e : entries) expected[e.name] = e.content;
    EXPECT_EQ(tree_of(product_folder(home) / "2.1"), expected);
    EXPECT_FALSE(fs::exists(staging_of(home)));
}

// A launcher ended while it staged leaves its staging folder; what lies there is gone before the
// next install stages anything, and never taken for an entry.
TEST(EarlyUnpack, AStagingFolderLeftBehindIsRemovedFirstAndNeverUsed) {
    zel_test::IsolatedHome home;
    const Build b = build_with(zel_tools::kDeflate);
    fs::create_directories(staging_of(home));
    for (const char* name : {"0", "1", "2", "stale"})
        zel_test::write_file(staging_of(home) / name, "left by a launcher that was ended");
    RangeServer server(b.zip);
    bool stale_at_first_byte = true;
    bool looked = false;
    auto r = ensure_binary(client(), zel_test::apps(), "tok", product_of(b.zip), {}, {},
                           [&](const StepProgress& p) {
                               if (looked || p.step != StepProgress::Step::download) return;
                               looked = true;
                               stale_at_first_byte = fs::exists(staging_of(home) / "stale");
                           });
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(looked);
    EXPECT_FALSE(stale_at_first_byte);
    EXPECT_EQ(
        tree_of(product_folder(home) / "2.1"),
        (std::map<std::string, std::string>{
            {"bin/run", kRun}, {"data/l.bin", b.content}, {"data/pad.bin", noise(1'500'000, 2)}}));
    EXPECT_FALSE(fs::exists(staging_of(home)));
}

// Entries that decode to far more than the memory left, all arrived before the first is
// decoded: each is staged a piece at a time, whatever its size. Run in a child process whose
// address space has little room left; what it found goes to standard error.
constexpr std::size_t kLarge = std::size_t{48} << 20;
// Repeats within Deflate's window: the archive stays small, the entries do not.
std::string large_entry(unsigned i) {
    const std::string period = text_of(16 * 1024, i);
    std::string out;
    out.reserve(kLarge);
    while (out.size() < kLarge) out += period;
    return out;
}

bool stage_large_entries() {
    zel_test::TempDir dir;
    std::string zip;
    {
        std::vector<ZipEntry> entries;
        for (unsigned i = 0; i < 4; ++i)
            entries.push_back({.name = "big/" + std::to_string(i) + ".bin",
                               .content = large_entry(i),
                               .method = i % 2 ? zel_tools::kDeflate : zel_tools::kZstd});
        zip = zel_test::zip_of(entries);
    }
    const AnnouncedBuild build{"2.1", static_cast<std::int64_t>(zip.size()), sha256_hex(zip)};
    auto download = DownloadFile::open(dir.path(), build);
    if (!download || !download->start_over(std::nullopt, zip.size())) return false;
    std::size_t staged = 0;
    std::size_t moved = 0;
    {
        zel_test::AddressSpaceLimit limit(std::size_t{40} << 20);
        EarlyUnpack early(*download, dir.path());
        early.start(0, zip.size());
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(zip.data());
        for (std::size_t at = 0; at < zip.size(); at += 64 * 1024) {
            const std::size_t n = std::min<std::size_t>(64 * 1024, zip.size() - at);
            if (!download->append({bytes + at, n})) return false;
            early.arrived(download->have());
        }
        zel_test::wait_until([&] { return early.staged() == 4; }, 60000);
        early.stop();
        staged = early.staged();
        auto mapped = download->map();
        if (!mapped) return false;
        auto archive = zip::Archive::open(mapped->bytes());
        if (!archive) return false;
        fs::create_directories(dir.path() / "2.1");
        const std::vector<bool> in = early.move_into(*archive, dir.path() / "2.1");
        moved = static_cast<std::size_t>(std::count(in.begin(), in.end(), true));
    }
    std::size_t same = 0;
    for (unsigned i = 0; i < 4; ++i)
        same +=
            read_file(dir.path() / "2.1" / "big" / (std::to_string(i) + ".bin")) == large_entry(i);
    std::fprintf(stderr, "staged %zu, moved %zu, same %zu\n", staged, moved, same);
    std::fflush(stderr);
    return staged == 4 && moved == 4 && same == 4;
}

TEST(EarlyUnpack, LargeEntriesAreStagedWithinTheMemoryBound) {
    ZEL_SKIP_WITHOUT_ADDRESS_SPACE_LIMIT();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(stage_large_entries() ? 0 : 1), testing::ExitedWithCode(0),
                testing::HasSubstr("staged 4, moved 4, same 4"));
}

}  // namespace
}  // namespace zel_launcher::net
