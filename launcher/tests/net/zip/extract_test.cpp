// Extraction rules and hostile archives, on archives built here field by field.

#include "net/zip/extract.hpp"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/core/buffer.hpp"
#include "net/core/texts.hpp"
#include "net/zip/reader.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using zel_launcher::net::extract_zip;
using zel_launcher::net::PendingExtraction;
namespace zip = zel_launcher::net::zip;
namespace text = zel_launcher::net::text;

// Archives come from the project's writer, which states every field a hostile archive may lie
// in; the records built by hand below use its field helpers.
using Item = zel_tools::ZipEntry;
using Options = zel_tools::ZipOptions;
using zel_test::zip_of;
using zel_tools::put16;
using zel_tools::put32;

std::vector<std::uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

zel_launcher::net::Result<void> extract(const std::string& archive, const fs::path& dest) {
    auto b = bytes(archive);
    return extract_zip(b, dest);
}

// The installer's way: the archive in a file, mapped, with `decoders` helpers.
zel_launcher::net::Result<void> extract_from_file(const std::string& archive,
                                                  const fs::path& dest) {
    zel_test::TempDir holder;
    const fs::path file = holder.path() / "build.zip";
    zel_test::write_file(file, archive);
    auto mapped = zel_launcher::platform::MappedFile::open(file);
    if (!mapped) return zel_launcher::net::fail(zel_launcher::net::ErrorKind::io, mapped.error());
    return PendingExtraction(std::move(*mapped), dest).write();
}

// Every file and folder below root, relative, folders ending in "/".
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = zel_test::generic_utf8(fs::relative(e.path(), root));
        out.push_back(e.is_directory() ? rel + "/" : rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string zip_text(const std::string& reason) {
    return std::string(text::kZip) + reason;
}

// ---- what gets written where ----

TEST(ExtractNames, UnsafeNamesAreSkippedAndNothingLeavesTheDestination) {
    zel_test::TempDir root;
    fs::path dest = root.path() / "deep" / "dest";
    fs::create_directories(dest);
    std::vector<Item> items;
    for (const char* name :
         {"../evil.dll", "..\\evil2.dll", "/abs.txt", "\\abs2.txt", "C:\\x.txt", "c:x.txt",
          "a\\..\\..\\x.txt", "a/../../../x.txt", "a\\..\\b.txt", "bin/app.exe",
          "sub/z:escaped.txt", "sub\\z:\\escaped2.txt", "a.txt:hidden", "bin/nul.txt", "evil."})
        items.push_back(Item{.name = name, .content = std::string("from ") + name});
    items.push_back(Item{.name = std::string("nul\0byte.txt", 12), .content = "nul"});
    // Names that name no file: nothing at all, and the folder itself.
    items.push_back(Item{.name = "", .content = "empty name"});
    items.push_back(Item{.name = "a/..", .content = "the folder itself"});
    auto r = extract(zip_of(items), dest);
    ASSERT_TRUE(r) << r.error();

    EXPECT_EQ(tree(root.path()),
              (std::vector<std::string>{"deep/", "deep/dest/", "deep/dest/b.txt", "deep/dest/bin/",
                                        "deep/dest/bin/app.exe"}));
    EXPECT_EQ(zel_test::read_file(dest / "b.txt"), "from a\\..\\b.txt");
    EXPECT_EQ(zel_test::read_file(dest / "bin" / "app.exe"), "from bin/app.exe");
    EXPECT_FALSE(fs::exists("/abs.txt"));
    // "z:escaped.txt" on Windows is relative to the current folder of drive Z:.
    EXPECT_FALSE(fs::exists(fs::current_path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "escaped2.txt"));
}

TEST(ExtractFolders, FolderEntriesMakeEmptyFoldersAndFilesGetTheirParents) {
    zel_test::TempDir dest;
    auto r = extract(zip_of({{.name = "empty/"},
                             {.name = "win\\style\\"},
                             {.name = "x/y/z/deep.txt", .content = "deep", .method = 8},
                             {.name = "x\\y\\side.txt", .content = "side"}}),
                     dest.path());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(tree(dest.path()),
              (std::vector<std::string>{"empty/", "win/", "win/style/", "x/", "x/y/",
                                        "x/y/side.txt", "x/y/z/", "x/y/z/deep.txt"}));
    EXPECT_EQ(zel_test::read_file(dest.path() / "x/y/z/deep.txt"), "deep");
}

TEST(ExtractFiles, OverwritesEntriesAndLeavesOtherFiles) {
    zel_test::TempDir dest;
    zel_test::write_file(dest.path() / "keep.txt", "keep");
    zel_test::write_file(dest.path() / "app.txt", std::string(10000, 'o'));
    auto r = extract(zip_of({{.name = "app.txt", .content = "new", .method = 8},
                             {.name = "empty.txt", .content = ""}}),
                     dest.path());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(zel_test::read_file(dest.path() / "app.txt"), "new");
    EXPECT_EQ(zel_test::read_file(dest.path() / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_regular_file(dest.path() / "empty.txt"));
    EXPECT_EQ(fs::file_size(dest.path() / "empty.txt"), 0u);
}

TEST(ExtractFiles, FileSystemErrorsCarryTheSystemText) {
    zel_test::TempDir dest;
    // A folder stands where the file should go.
    fs::create_directories(dest.path() / "taken");
    auto r = extract(zip_of({{.name = "taken", .content = "x"}}), dest.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              std::string(text::kFs) + zel_test::os_text(zel_test::os_code::is_a_directory));
    // A file stands where a parent folder should go: creation is ignored, the write fails.
    zel_test::write_file(dest.path() / "file", "x");
    r = extract(zip_of({{.name = "file/inner.txt", .content = "x"}}), dest.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              std::string(text::kFs) + zel_test::os_text(zel_test::os_code::not_a_directory));
}

TEST(ExtractErrors, StopAtTheFailingEntryAfterWritingThoseBefore) {
    struct Case {
        const char* what;
        Item bad;
        std::string error;
    } cases[] = {
        {"method 6 (Implode)",
         {.name = "b.txt", .content = "bbbb", .method = 6, .packed = "????"},
         zip_text("unsupported Zip archive: Compression method not supported")},
        {"wrong CRC-32",
         {.name = "b.txt", .content = "bbbb", .method = 8, .crc = 0x12345678},
         zip_text("Invalid checksum")},
        // Checked as it is written, piece by piece: the written file goes again.
        {"wrong CRC-32 of a stored entry larger than a written piece",
         {.name = "b.bin", .content = std::string((9 << 20) + 5, 'b'), .crc = 0x12345678},
         zip_text("Invalid checksum")},
        {"encrypted flag",
         {.name = "b.txt", .content = "bbbb", .flags = 1},
         zip_text("unsupported Zip archive: Password required to decrypt file")},
        {"AES method",
         {.name = "b.txt", .content = "bbbb", .method = 99, .packed = "????"},
         zip_text("unsupported Zip archive: Password required to decrypt file")},
        {"local header elsewhere",
         {.name = "b.txt", .content = "bbbb", .offset = 3},
         zip_text("invalid Zip archive: Invalid local file header")},
    };
    for (const Case& c : cases) {
        zel_test::TempDir dest;
        auto r = extract(zip_of({{.name = "a.txt", .content = "aaaa", .method = 8},
                                 c.bad,
                                 {.name = "c.txt", .content = "cccc"}}),
                         dest.path());
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        EXPECT_EQ(tree(dest.path()), std::vector<std::string>{"a.txt"}) << c.what;
    }
}

TEST(ExtractArchive, EmptyArchiveSucceedsWithoutWriting) {
    for (const Options& o :
         {Options{}, Options{.comment = "just a comment"}, Options{.zip64 = true}}) {
        zel_test::TempDir dest;
        std::string archive = zip_of({}, o);
        auto r = extract(archive, dest.path());
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(tree(dest.path()).empty());
    }
    EXPECT_EQ(zip_of({}).size(), 22u);  // the end record and nothing else
}

TEST(ExtractArchive, EndRecordVariants) {
    std::vector<Item> items = {{.name = "a.txt", .content = "alpha", .method = 8},
                               {.name = "dir/b.txt", .content = "beta"}};
    std::string trap;  // a comment that itself looks like the start of an end record
    put32(trap, 0x06054b50);
    trap += std::string(30, 'x');
    // Comments that hold whole end records reaching to the end of the data, found first in a
    // search from the back: one points nowhere, one at the real directory with a wrong count.
    const auto fake_end = [](std::uint64_t count, std::uint64_t size, std::uint64_t offset) {
        std::string r = "note: ";
        put32(r, 0x06054b50);
        put16(r, 0);
        put16(r, 0);
        put16(r, count);
        put16(r, count);
        put32(r, size);
        put32(r, offset);
        put16(r, 0);
        return r;
    };
    const std::string real = zip_of(items);
    const std::uint64_t real_cd_size = real.size() - 22 - (real.find("PK\x01\x02"));
    const std::uint64_t real_cd_offset = real.find("PK\x01\x02");
    struct Case {
        const char* what;
        Options o;
    } cases[] = {
        {"ZIP64 end records and extra fields", {.zip64 = true}},
        {"comment", {.comment = "release build 1.2.3"}},
        {"longest comment", {.comment = std::string(0xffff, 'c')}},
        {"comment holding an end signature", {.comment = trap}},
        {"comment holding an end record that leads nowhere",
         {.comment = fake_end(5, 0x7fffffff, 0)}},
        {"comment holding an end record with a wrong count",
         {.comment = fake_end(7, real_cd_size, real_cd_offset)}},
        {"self-extractor stub in front", {.prefix = std::string(1000, 'M')}},
        {"stub in front of a ZIP64 archive", {.zip64 = true, .prefix = std::string(77, 'M')}},
    };
    for (const Case& c : cases) {
        zel_test::TempDir dest;
        auto r = extract(zip_of(items, c.o), dest.path());
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        EXPECT_EQ(zel_test::read_file(dest.path() / "a.txt"), "alpha") << c.what;
        EXPECT_EQ(zel_test::read_file(dest.path() / "dir" / "b.txt"), "beta") << c.what;
    }
}

TEST(ExtractArchive, ADirectoryRunningPastItsEndRecordIsDamage) {
    std::string archive = zip_of({{.name = "a.txt", .content = "alpha"}});
    // The end record's directory size, one byte too large.
    const std::size_t size_at = archive.size() - 22 + 12;
    archive[size_at] = static_cast<char>(archive[size_at] + 1);
    zel_test::TempDir dest;
    auto r = extract(archive, dest.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), zip_text("invalid Zip archive: Invalid central directory size or offset"));
    EXPECT_TRUE(tree(dest.path()).empty());
}

std::string zstd_frame(const std::string& in, bool with_size) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, with_size ? 1 : 0);
    std::string out(ZSTD_compressBound(in.size()), '\0');
    out.resize(ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size()));
    ZSTD_freeCCtx(c);
    return out;
}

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

// ---- entries decoded ahead of the writer ----

// Content that differs from entry to entry and from piece to piece, so a piece written from
// the wrong buffer or the wrong place shows.
std::string patterned(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < size; i += 64) {
        const char c = static_cast<char>('a' + rng() % 26);
        for (std::size_t j = i; j < std::min(size, i + 64); ++j) s[j] = c;
    }
    return s;
}

// Many small entries of every kind around a few larger than one written piece (8 MiB): Deflate,
// Zstandard (staged) and stored, with folders and a skipped name among them; a failure can be
// placed at any index.
std::vector<Item> mixed_items(std::size_t fail_at = SIZE_MAX, bool fs_failure = false) {
    static const std::vector<Item> base = [] {
        std::vector<Item> items;
        for (std::size_t i = 0; i < 60; ++i) {
            Item it;
            it.name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
            const std::size_t size = i % 20 == 5 ? (std::size_t{9} << 20) + i : 100 + i * 37;
            it.content = patterned(size, static_cast<unsigned>(i));
            it.method = i % 3 == 0 ? 0 : 8;
            if (i % 10 == 9 || i == 25) it.method = 93;  // 25: large, decoded into a staged file
            if (it.method == 8) it.packed = zel_tools::pack(it.method, it.content).value();
            if (it.method == 93) it.packed = zstd_frame(it.content, true);
            items.push_back(std::move(it));
            if (i % 13 == 0) items.push_back({.name = "empty" + std::to_string(i) + "/"});
            if (i % 17 == 0)
                items.push_back({.name = "../outside" + std::to_string(i), .content = "x"});
        }
        return items;
    }();
    std::vector<Item> items = base;
    for (Item& it : items) {
        if (it.name != "d" + std::to_string(fail_at % 7) + "/f" + std::to_string(fail_at)) continue;
        if (fs_failure)
            it.name = "blocked";  // a folder of that name is made before extracting
        else
            it.crc = 0x12345678;
    }
    return items;
}

TEST(ExtractPipeline, AStopEndsItBeforeTheNextEntry) {
    const std::string archive = zip_of(
        {{.name = "a.txt", .content = "alpha", .method = 8}, {.name = "b.txt", .content = "beta"}});
    zel_test::TempDir dest;
    std::stop_source stop;
    stop.request_stop();
    zel_launcher::net::Buffer buffer;
    ASSERT_TRUE(
        buffer.append(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
    auto r = PendingExtraction(std::move(buffer), dest.path(), stop.get_token()).write();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, zel_launcher::net::ErrorKind::cancelled);
    EXPECT_TRUE(tree(dest.path()).empty());
}

TEST(ExtractPipeline, ReportsEachEntryInOrderWithTheTotal) {
    // A folder, a skipped entry and files all count, so the last report is total of total.
    const std::string archive = zip_of({{.name = "d/"},
                                        {.name = "../out.txt", .content = "x"},
                                        {.name = "d/a.txt", .content = "alpha", .method = 8},
                                        {.name = "b.txt", .content = "beta"}});
    zel_test::TempDir dest;
    zel_launcher::net::Buffer buffer;
    ASSERT_TRUE(
        buffer.append(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    auto r = PendingExtraction(
                 std::move(buffer), dest.path(), {},
                 [&](std::size_t done, std::size_t total) { seen.emplace_back(done, total); })
                 .write();
    ASSERT_TRUE(r) << r.error().text;
    const std::vector<std::pair<std::size_t, std::size_t>> expected{{1, 4}, {2, 4}, {3, 4}, {4, 4}};
    EXPECT_EQ(seen, expected);
}

TEST(ExtractPipeline, AnyNumberOfDecodersWritesTheSameTree) {
    const std::vector<Item> items = mixed_items();
    const std::string archive = zip_of(items);
    std::vector<std::string> expected;
    for (const Item& it : items)
        if (!it.name.starts_with("..")) expected.push_back(it.name);
    for (std::size_t i = 0; i < 7; ++i) expected.push_back("d" + std::to_string(i) + "/");
    std::sort(expected.begin(), expected.end());

    struct Case {
        const char* what;
        std::function<zel_launcher::net::Result<void>(const fs::path&)> run;
    } cases[] = {
        {"caller decodes", [&](const fs::path& d) { return extract_zip(bytes(archive), d, 0); }},
        {"one helper", [&](const fs::path& d) { return extract_zip(bytes(archive), d, 1); }},
        {"three helpers", [&](const fs::path& d) { return extract_zip(bytes(archive), d, 3); }},
        {"archive handed over",
         [&](const fs::path& d) {
             zel_launcher::net::Buffer owned;
             EXPECT_TRUE(owned.append(reinterpret_cast<const std::uint8_t*>(archive.data()),
                                      archive.size()));
             return PendingExtraction(std::move(owned), d).write();
         }},
        // Its large stored entry is read past the mapping, a piece at a time.
        {"archive in a file", [&](const fs::path& d) { return extract_from_file(archive, d); }},
    };
    for (const Case& c : cases) {
        zel_test::TempDir root;
        const fs::path dest = root.path() / "dest";
        fs::create_directories(dest);
        auto r = c.run(dest);
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        EXPECT_EQ(tree(dest), expected) << c.what;
        for (const Item& it : items) {
            if (it.name.starts_with("..") || it.name.ends_with("/")) continue;
            ASSERT_EQ(zel_test::read_file(dest / it.name), it.content) << c.what << ": " << it.name;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1)
            << c.what;
    }
}

TEST(ExtractPipeline, AHandedOverArchiveGivesBackOnlyTheBytesOfEntriesDone) {
    // Thousands of small entries, stored and packed by turns, span several batches of pages
    // given back: every file must still come out whole, stored ones written from the archive.
    std::vector<Item> items;
    for (std::size_t i = 0; i < 3000; ++i) {
        Item it;
        it.name = "s" + std::to_string(i / 500) + "/f" + std::to_string(i);
        it.content = patterned(6000 + (i * 131) % 6000, static_cast<unsigned>(i));
        if (i % 2 == 1) {
            it.method = 8;
            it.packed = zel_tools::pack(it.method, it.content).value();
        }
        items.push_back(std::move(it));
    }
    const std::string archive = zip_of(items);
    ASSERT_GT(archive.size(), std::size_t{10} << 20);
    zel_test::TempDir dest;
    zel_launcher::net::Buffer owned;
    ASSERT_TRUE(
        owned.append(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
    auto r = PendingExtraction(std::move(owned), dest.path()).write();
    ASSERT_TRUE(r) << r.error();
    for (const Item& it : items)
        ASSERT_EQ(zel_test::read_file(dest.path() / it.name), it.content) << it.name;
}

TEST(ExtractPipeline, DecodingAheadLeavesTheArchiveAndTheDiskAloneUntilWritten) {
    // Packed entries over several batches of pages: decoded ones are the archive bytes that
    // would go back to the system first.
    std::mt19937 noise(7);
    std::vector<Item> items;
    for (std::size_t i = 0; i < 3000; ++i) {
        Item it;
        it.name = "s" + std::to_string(i / 500) + "/f" + std::to_string(i);
        it.content.resize(4000 + (i * 131) % 4000);
        for (char& c : it.content) c = static_cast<char>(noise());  // hardly shrinks
        it.method = 8;
        it.packed = zel_tools::pack(it.method, it.content).value();
        items.push_back(std::move(it));
    }
    // A large Zstandard entry goes through a staged file, which waits for write() too.
    Item large{
        .name = "s1/large.bin", .content = patterned(std::size_t{9} << 20, 99), .method = 93};
    large.packed = zstd_frame(large.content, true);
    items.insert(items.begin() + 700, std::move(large));
    const std::string archive = zip_of(items);
    ASSERT_GT(archive.size(), std::size_t{10} << 20);

    for (const bool written : {true, false}) {
        zel_test::TempDir root;
        const fs::path dest = root.path() / "dest";  // made only once writing is allowed
        zel_launcher::net::Buffer owned;
        ASSERT_TRUE(
            owned.append(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
        const std::uint8_t* held = owned.data();
        std::optional<PendingExtraction> pending;
        pending.emplace(std::move(owned), dest);
        // Time for the helpers to decode far ahead; the archive must still read as it came
        // (its owner hashes it meanwhile) and nothing may have been made.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(std::memcmp(held, archive.data(), archive.size()), 0) << "written " << written;
        EXPECT_FALSE(fs::exists(dest)) << "written " << written;
        if (!written) {
            pending.reset();
            EXPECT_TRUE(tree(root.path()).empty());
            continue;
        }
        fs::create_directories(dest);
        auto r = pending->write();
        ASSERT_TRUE(r) << r.error();
        for (const Item& it : items)
            ASSERT_EQ(zel_test::read_file(dest / it.name), it.content) << it.name;
    }
}

TEST(ExtractPipeline, TheFirstFailureInOrderEndsItWhateverWasDecodedAhead) {
    // Failures early, among large entries (25 decoded into a staged file, 45 stored) and at the
    // end; a read failure and a write failure. Helpers: -1 is the installer's way, the archive
    // in a file.
    for (std::size_t fail_at :
         {std::size_t{1}, std::size_t{25}, std::size_t{45}, std::size_t{59}}) {
        for (bool fs_failure : {false, true}) {
            const std::vector<Item> items = mixed_items(fail_at, fs_failure);
            const std::string archive = zip_of(items);
            for (int decoders : {0, 1, 3, -1}) {
                const std::string what = "entry " + std::to_string(fail_at) +
                                         (fs_failure ? " (write)" : " (read)") + ", " +
                                         std::to_string(decoders) + " helpers";
                zel_test::TempDir dest;
                fs::create_directories(dest.path() / "blocked");
                auto r = decoders < 0 ? extract_from_file(archive, dest.path())
                                      : extract_zip(bytes(archive), dest.path(),
                                                    static_cast<unsigned>(decoders));
                ASSERT_FALSE(r) << what;
                EXPECT_EQ(r.error(), fs_failure
                                         ? std::string(text::kFs) +
                                               zel_test::os_text(zel_test::os_code::is_a_directory)
                                         : zip_text("Invalid checksum"))
                    << what;
                // Every file before the failing entry is there, whole; none after it, and no
                // staged file is left.
                for (const auto& e : fs::directory_iterator(dest.path()))
                    EXPECT_FALSE(
                        zel_test::generic_utf8(e.path().filename()).starts_with(".zel-unpack-"))
                        << what;
                bool before = true;
                for (const Item& it : items) {
                    const bool failing = it.name == "blocked" || it.crc;
                    if (failing) {
                        before = false;
                        continue;
                    }
                    if (it.name.starts_with("..") || it.name.ends_with("/")) continue;
                    const fs::path file = dest.path() / it.name;
                    if (before)
                        EXPECT_EQ(zel_test::read_file(file), it.content) << what << ": " << it.name;
                    else
                        EXPECT_FALSE(fs::exists(file)) << what << ": " << it.name;
                }
            }
        }
    }
}

TEST(ExtractPipeline, StagedFilesGoWithAStopAndALeftoverIsCleared) {
    // A large Zstandard entry decodes into a staged file; a stop while it is under way ends the
    // extraction with nothing of it left, and a staging folder that a killed run left behind is
    // cleared by the next run into the same place.
    std::vector<Item> items{{.name = "a.txt", .content = "alpha"}};
    for (unsigned i = 0; i < 3; ++i) {
        Item it{.name = "big" + std::to_string(i) + ".bin",
                .content = patterned(std::size_t{40} << 20, i),
                .method = 93};
        it.packed = zstd_frame(it.content, true);
        items.push_back(std::move(it));
    }
    const std::string archive = zip_of(items);

    zel_test::TempDir dest;
    fs::create_directories(dest.path() / ".zel-unpack-0123456789abcdef");
    zel_test::write_file(dest.path() / ".zel-unpack-0123456789abcdef" / "7", "left over");
    zel_test::write_file(dest.path() / "zel-unpack-kept", "not ours");
    std::stop_source stop;
    zel_launcher::net::Buffer owned;
    ASSERT_TRUE(
        owned.append(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
    auto r = PendingExtraction(std::move(owned), dest.path(), stop.get_token(),
                               [&](std::size_t, std::size_t) { stop.request_stop(); })
                 .write();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, zel_launcher::net::ErrorKind::cancelled);
    EXPECT_EQ(tree(dest.path()), (std::vector<std::string>{"a.txt", "zel-unpack-kept"}));

    auto whole = extract_zip(bytes(archive), dest.path(), 1);
    ASSERT_TRUE(whole) << whole.error();
    for (const Item& it : items) ASSERT_EQ(zel_test::read_file(dest.path() / it.name), it.content);
    EXPECT_EQ(tree(dest.path()).size(), items.size() + 1);
}

TEST(ExtractMethods, ConcatenatedFramesAndStreamsDecodeWhole) {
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

TEST(ReaderArchive, CountsTheDirectoryPastTheSixteenBitField) {
    // Writers without ZIP64 let the end record's entry count wrap; the directory is the truth.
    std::vector<Item> items(65537);
    for (std::size_t i = 0; i < items.size(); ++i) items[i].name = std::to_string(i);
    auto archive = bytes(zip_of(items));
    auto a = zip::Archive::open(archive);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->size(), 65537u);
    EXPECT_EQ(a->info(65536).name, "65536");
}

// ---- names ----

std::string unicode_path_extra(const std::string& stored, const std::string& utf8,
                               std::uint8_t version = 1, std::optional<std::uint32_t> crc = {}) {
    std::string x;
    put16(x, 0x7075);
    put16(x, 5 + utf8.size());
    x += static_cast<char>(version);
    put32(x, crc.value_or(zel_tools::crc32_of(stored)));
    return x + utf8;
}

TEST(ReaderNames, CodePage437CoversTheHighHalf) {
    // As python's cp437 codec decodes bytes 0x80..0xFF.
    std::vector<std::uint8_t> high;
    for (int b = 0x80; b <= 0xff; ++b) high.push_back(static_cast<std::uint8_t>(b));
    EXPECT_EQ(zip::cp437_to_utf8(high),
              "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤"
              "╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0");
    std::vector<std::uint8_t> low = {'a', '/', '\\', '~', 0x7f};
    EXPECT_EQ(zip::cp437_to_utf8(low), "a/\\~\x7f");
}

TEST(ReaderNames, DecodedAsTheFormatPrescribes) {
    struct Case {
        const char* what;
        Item item;
        std::string name;
    } cases[] = {
        {"code page 437", {.name = "\x80\x94\xe1\xfb.txt"}, "Çöß√.txt"},
        {"box drawing and symbols", {.name = "\xc9\xcd\xbb\xf8\xff"}, "╔═╗°\u00a0"},
        {"UTF-8 flag", {.name = "данные.txt", .flags = 0x800}, "данные.txt"},
        {"Unicode Path field",
         {.name = "old.txt", .cd_extra = unicode_path_extra("old.txt", "новый.txt")},
         "новый.txt"},
        {"Unicode Path field beside the UTF-8 flag",
         {.name = "old.txt", .flags = 0x800, .cd_extra = unicode_path_extra("old.txt", "ñ.txt")},
         "ñ.txt"},
        {"Unicode Path field with a stale CRC",
         {.name = "\x80.txt", .cd_extra = unicode_path_extra("other", "новый.txt")},
         "Ç.txt"},
        {"Unicode Path field of another version",
         {.name = "old.txt", .cd_extra = unicode_path_extra("old.txt", "новый.txt", 2)},
         "old.txt"},
    };
    for (const Case& c : cases) {
        auto archive = bytes(zip_of({c.item}));
        auto a = zip::Archive::open(archive);
        ASSERT_TRUE(a) << c.what << ": " << a.error();
        ASSERT_EQ(a->size(), 1u);
        EXPECT_EQ(a->info(0).name, c.name) << c.what;
    }
    // And the decoded name is the one written.
    zel_test::TempDir dest;
    auto r = extract(zip_of({{.name = "\x80.txt", .content = "c"},
                             {.name = "old.txt",
                              .content = "u",
                              .cd_extra = unicode_path_extra("old.txt", "новый.txt")}}),
                     dest.path());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(tree(dest.path()), (std::vector<std::string>{"Ç.txt", "новый.txt"}));
}

// ---- hostile archives ----

TEST(HostileArchives, OverlappingEntriesAreRefused) {
    std::string refused = zip_text("invalid Zip archive: Overlapping entries");
    {
        // Two directory records naming the same local header.
        zel_test::TempDir dest;
        auto r = extract(zip_of({{.name = "a.txt", .content = "aaaa"},
                                 {.name = "b.txt", .content = "bbbb", .offset = 0}}),
                         dest.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), refused);
        EXPECT_TRUE(tree(dest.path()).empty());
    }
    {
        // The quoted-overlap bomb: a whole valid entry (header and data) lies inside the
        // stored data of another, so both would decode the same bytes.
        Item inner{.name = "in.txt", .content = "inner"};
        // Its local header (30 bytes and the name) and data, as an archive of it alone begins.
        std::string quoted =
            zip_of({inner}).substr(0, 30 + inner.name.size() + inner.content.size());
        Item outer{.name = "out.txt", .content = "xx" + quoted};
        inner.offset = 30 + outer.name.size() + 2;
        std::string archive = zip_of({outer, inner});
        // The second copy of inner's header the writer put after outer is not referenced.
        zel_test::TempDir dest;
        auto r = extract(archive, dest.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), refused);
        EXPECT_TRUE(tree(dest.path()).empty());
    }
}

// Compressed streams of every method, taken from the fixture archives.
struct Stream {
    std::string fixture;
    std::uint16_t method;
    std::uint16_t flags;
    std::string packed;
    std::string content;
};

std::vector<Stream> streams_of_every_method() {
    std::vector<Stream> out;
    for (const char* f : {"deflate.zip", "deflate64.zip", "bzip2.zip", "lzma.zip", "lzma_7z.zip",
                          "zstd.zip", "xz.zip"}) {
        std::string data = zel_test::read_file(fs::path(ZEL_FIXTURES_DIR) / "zip" / f);
        auto buf = bytes(data);
        auto a = zip::Archive::open(buf);
        if (!a) continue;
        for (std::size_t i = 0; i < a->size(); ++i) {
            if (a->info(i).name != "payload.txt") continue;
            auto file = a->by_index(i);
            auto content = file->read();
            if (!content) continue;
            auto packed = file->compressed();
            out.push_back({f, a->info(i).method, a->info(i).flags,
                           std::string(packed.begin(), packed.end()),
                           std::string(content->span().begin(), content->span().end())});
        }
    }
    return out;
}

TEST(ExtractMethods, DecodingInPiecesGivesTheWholeDecodingsBytesAndErrors) {
    // Every method that decodes in pieces, through a piece far smaller than the content: the
    // same bytes as one whole decoding, and for lying sizes and cut data the same error.
    auto streams = streams_of_every_method();
    int methods = 0;
    for (const Stream& s : streams) {
        if (!zip::decodes_in_pieces(s.method)) continue;
        ++methods;
        const auto in = bytes(s.packed);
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

TEST(ExtractMethods, DecodingWhileTheBytesArriveGivesTheSameBytesWhereverTheyBreak) {
    auto streams = streams_of_every_method();
    int methods = 0;
    for (const Stream& s : streams) {
        if (!zip::decodes_in_pieces(s.method)) continue;
        ++methods;
        const auto in = bytes(s.packed);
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

TEST(ExtractMethods, ADeflateStreamOfUnknownSizeEndsWhereItsDataEnds) {
    // As an entry followed by its data descriptor and the next header: the stream's own end
    // tells how many bytes it took, whatever follows and however the bytes arrive.
    for (const Stream& s : streams_of_every_method()) {
        if (s.fixture != "deflate.zip") continue;
        std::string followed = s.packed + std::string("PK\x07\x08", 4) + std::string(12, 'x') +
                               std::string("PK\x03\x04", 4);
        const auto in = bytes(followed);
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

TEST(ExtractMethods, ConcatenatedBzip2StreamsSplitAtTheirJoinDecodeWhole) {
    for (const Stream& s : streams_of_every_method()) {
        if (s.method != 12) continue;
        const std::string twice = s.packed + s.packed;
        const auto in = bytes(twice);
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

TEST(HostileArchives, LyingSizesAndTruncatedDataEndInAnError) {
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

TEST(HostileArchives, SizeErrorsNameTheFault) {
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

TEST(HostileArchives, TruncatedArchivesAndGarbageAreNotArchives) {
    std::string archive = zip_of({{.name = "a.txt", .content = "alpha", .method = 8},
                                  {.name = "b/c.txt", .content = std::string(300, 'c')}});
    zel_test::TempDir dest;
    for (std::size_t n = 0; n < archive.size(); ++n) {
        auto r = extract(archive.substr(0, n), dest.path());
        ASSERT_FALSE(r) << "cut at " << n;
        EXPECT_EQ(r.error().text.rfind(text::kZip, 0), 0u) << r.error();
    }
    EXPECT_EQ(extract(archive.substr(0, 100), dest.path()).error(),
              zip_text("invalid Zip archive: Could not find EOCD"));
    std::mt19937 rng(7);
    for (std::size_t size : {0, 1, 21, 22, 100, 5000, 70000}) {
        std::string junk(size, '\0');
        for (char& ch : junk) ch = static_cast<char>(rng());
        EXPECT_FALSE(extract(junk, dest.path())) << size;
        // Junk that ends in an end record pointing nowhere.
        std::string tail;
        put32(tail, 0x06054b50);
        put16(tail, 0);
        put16(tail, 0);
        put16(tail, 3);
        put16(tail, 3);
        put32(tail, 0x100000);
        put32(tail, static_cast<std::uint32_t>(rng()));
        put16(tail, 0);
        EXPECT_FALSE(extract(junk + tail, dest.path())) << size;
    }
    EXPECT_TRUE(tree(dest.path()).empty());
}

TEST(HostileArchives, RandomDamageNeverCrashesOrEscapes) {
    // Damaged copies of an archive holding every method; each run must end in success or a
    // "zip: " error, and write only below the destination.
    std::vector<Item> items;
    for (const Stream& s : streams_of_every_method())
        items.push_back({.name = "m" + std::to_string(s.method) + "/" + s.fixture,
                         .content = s.content,
                         .method = s.method,
                         .packed = s.packed,
                         .flags = s.flags,
                         .usize = s.content.size()});
    std::string archive = zip_of(items);
    zel_test::TempDir root;
    fs::path dest = root.path() / "d";
    std::mt19937 rng(2024);
    for (int round = 0; round < 1000; ++round) {
        std::string damaged = archive;
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            std::size_t at = rng() % damaged.size();
            switch (rng() % 3) {
                case 0:
                    damaged[at] = static_cast<char>(rng());
                    break;
                case 1:
                    damaged[at] ^= static_cast<char>(1u << (rng() % 8));
                    break;
                default:
                    damaged[at] = static_cast<char>(0xff);
                    break;
            }
        }
        fs::create_directories(dest);
        auto r = extract(damaged, dest);
        if (!r) {
            EXPECT_TRUE(r.error().text.rfind(text::kZip, 0) == 0 ||
                        r.error().text.rfind(text::kFs, 0) == 0)
                << r.error();
        }
        for (const std::string& p : tree(root.path()))
            ASSERT_EQ(p.rfind("d/", 0), 0u) << "round " << round << " wrote " << p;
        fs::remove_all(dest);
    }
}

}  // namespace
