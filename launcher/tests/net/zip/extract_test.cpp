// The extraction: which entries are written where, its errors, and the pipeline that decodes
// entries ahead of the writer, on archives built here field by field.

#include "net/zip/extract.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archives.hpp"
#include "net/core/buffer.hpp"
#include "net/core/texts.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace text = zel_launcher::net::text;

// Archives come from the project's writer, which states every field a hostile archive may lie
// in; the records built by hand below use its field helpers.
using Item = zel_tools::ZipEntry;
using zel_launcher::net::extract_zip;
using zel_launcher::net::PendingExtraction;
using zel_test::bytes_of;
using zel_test::extract;
using zel_test::Stream;
using zel_test::streams_of_every_method;
using zel_test::tree;
using zel_test::zip_of;
using zel_test::zip_text;
using zel_test::zstd_frame;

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

// ---- what gets written where ----

TEST(ExtractNames, UnsafeNamesAreSkippedAndNothingLeavesTheDestination) {
    // The destination lies two levels down so that climbing names still land where tree(root) sees
    // them: from deep/dest, "a\..\..\x.txt" would reach deep/x.txt and "a/../../../x.txt" would
    // reach x.txt directly in the root.
    zel_test::TempDir root;
    fs::path dest = root.path() / "deep" / "dest";
    fs::create_directories(dest);
    // Just two of these names may produce a file. "a\..\b.txt" climbs no further than it went down
    // and ends as b.txt, and bin/app.exe is plain. The others are passed over without an error,
    // among them drive letters, colons, a device name and a trailing dot. Each content repeats its
    // entry's name, so a file shows which entry wrote it.
    std::vector<Item> items;
    for (const char* name :
         {"../evil.dll", "..\\evil2.dll", "/abs.txt", "\\abs2.txt", "C:\\x.txt", "c:x.txt",
          "a\\..\\..\\x.txt", "a/../../../x.txt", "a\\..\\b.txt", "bin/app.exe",
          "sub/z:escaped.txt", "sub\\z:\\escaped2.txt", "a.txt:hidden", "bin/nul.txt", "evil."})
        items.push_back(Item{.name = name, .content = std::string("from ") + name});
    // The length of 12 counts the NUL: 3 bytes, the NUL, then 8 bytes. Without it the string would
    // end at "nul".
    items.push_back(Item{.name = std::string("nul\0byte.txt", 12), .content = "nul"});
    // Names that name no file: nothing at all, and the folder itself.
    items.push_back(Item{.name = "", .content = "empty name"});
    items.push_back(Item{.name = "a/..", .content = "the folder itself"});
    auto r = extract(zip_of(items), dest);
    ASSERT_TRUE(r) << r.error();

    // Listed from the root and not from dest, so that anything written beside or above the
    // destination is in the comparison.
    EXPECT_EQ(tree(root.path()),
              (std::vector<std::string>{"deep/", "deep/dest/", "deep/dest/b.txt", "deep/dest/bin/",
                                        "deep/dest/bin/app.exe"}));
    EXPECT_EQ(zel_test::read_file(dest / "b.txt"), "from a\\..\\b.txt");
    EXPECT_EQ(zel_test::read_file(dest / "bin" / "app.exe"), "from bin/app.exe");
    // An absolute name would land outside the temporary root, where the listing above cannot see
    // it.
    EXPECT_FALSE(fs::exists("/abs.txt"));
    // "z:escaped.txt" on Windows is relative to the current folder of drive Z:.
    EXPECT_FALSE(fs::exists(fs::current_path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "escaped2.txt"));
}

// No entry names x/, x/y/ or x/y/z/, so these come from the paths of the files in them.
// Backslashes separate folders as slashes do: "win\style\" makes both win/ and win/style/, and
// "x\y\side.txt" lands in the same x/y/ that the first file needed.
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
    // The old file has 10000 bytes and the new content 3, so a write that did not cut the file to
    // its new length would leave old bytes behind.
    zel_test::write_file(dest.path() / "app.txt", std::string(10000, 'o'));
    auto r = extract(zip_of({{.name = "app.txt", .content = "new", .method = 8},
                             {.name = "empty.txt", .content = ""}}),
                     dest.path());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(zel_test::read_file(dest.path() / "app.txt"), "new");
    EXPECT_EQ(zel_test::read_file(dest.path() / "keep.txt"), "keep");
    // An entry without data still has to create its file.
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
    // Every archive has a good entry before the bad one and another after it. The large stored
    // entry has 9437189 bytes, more than one 8 MiB piece of 8388608, so part of it is on disk
    // before its checksum can be known. Offset 3 points inside the local header of a.txt, where no
    // header signature begins.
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
        // Demands three things at once: the entry before the failure stays, nothing is left of the
        // failing one, and the entry after it was not written.
        EXPECT_EQ(tree(dest.path()), std::vector<std::string>{"a.txt"}) << c.what;
    }
}

TEST(ExtractErrors, RandomDamageNeverCrashesOrEscapes) {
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

// ---- entries decoded ahead of the writer ----

// Content that differs from entry to entry and from piece to piece, so a piece written from
// the wrong buffer or the wrong place shows.
std::string patterned(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    // The same seed gives the same content on every platform, as the standard fixes the sequence
    // of mt19937. Each run of 64 bytes holds one letter, so the content compresses well yet
    // differs from place to place. The inner bound cuts the last run: 100 bytes become runs of 64
    // and 36.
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
    // Built once, because packing the large entries is the slow part. Every call copies the
    // finished list and changes its own copy, so a failure placed by one call does not reach the
    // next.
    static const std::vector<Item> base = [] {
        std::vector<Item> items;
        for (std::size_t i = 0; i < 60; ++i) {
            Item it;
            it.name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
            // Entries 5, 25 and 45 are 9 MiB plus their index, more than one written piece. The
            // others grow from 100 bytes to 2283 for entry 59.
            const std::size_t size = i % 20 == 5 ? (std::size_t{9} << 20) + i : 100 + i * 37;
            it.content = patterned(size, static_cast<unsigned>(i));
            it.method = i % 3 == 0 ? 0 : 8;
            // Overrides the choice above. Of the large entries, 5 stays Deflate and 25 becomes
            // Zstandard, while 45 is a multiple of 3 and stays stored. So each large one takes a
            // different way to the disk.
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
        // Finds the entry by the name it was given: 25 % 7 is 4, so entry 25 is "d4/f25". The
        // default SIZE_MAX matches no name, which leaves the list free of failures.
        if (it.name != "d" + std::to_string(fail_at % 7) + "/f" + std::to_string(fail_at)) continue;
        // Either way the packed data stays intact. The entry decodes normally and fails late, at
        // opening its file or at the comparison of the checksum.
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
        {"caller decodes", [&](const fs::path& d) { return extract_zip(bytes_of(archive), d, 0); }},
        {"one helper", [&](const fs::path& d) { return extract_zip(bytes_of(archive), d, 1); }},
        {"three helpers", [&](const fs::path& d) { return extract_zip(bytes_of(archive), d, 3); }},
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
                                      : extract_zip(bytes_of(archive), dest.path(),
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

    auto whole = extract_zip(bytes_of(archive), dest.path(), 1);
    ASSERT_TRUE(whole) << whole.error();
    for (const Item& it : items) ASSERT_EQ(zel_test::read_file(dest.path() / it.name), it.content);
    EXPECT_EQ(tree(dest.path()).size(), items.size() + 1);
}

}  // namespace
