// A download that outlives the launcher: the part of a stopped install stays on the disk with a
// record of its build, the next install of the same build asks only for the rest, anything
// else starts over; the disk's free space and a second install of the product are checked
// before a byte is written.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>

#include "net/store/download_file.hpp"
#include "net/store/digest.hpp"
#include "net/store/install.hpp"
#include "net/store/product_store.hpp"
#include "net/core/texts.hpp"
#include "platform/disk.hpp"
#include "support/range_server.hpp"
#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

namespace fs = std::filesystem;
using zel_test::read_file;
using zel_test::write_file;

using zel_test::RangeServer;

std::string build_of(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 2654435761u + seed) >> 11);
    return out;
}

Entitlement product_for(const std::string& body, const std::string& version = "2.1") {
    return Entitlement{
        .slug = "hello",
        .name = "Hello",
        .version = version,
        .entrypoint = "",
        .latest = Latest{"tool.bin", static_cast<std::int64_t>(body.size()), sha256_hex(body)}};
}

// The build served as an archive whose app.bin is started, or as the single file itself.
// (A name of its own: a version given as a string literal would pick a bool overload.)
Entitlement archive_or_file(const std::string& body, bool zip) {
    Entitlement product = product_for(body);
    if (zip) {
        product.latest->filename = "build.zip";
        product.entrypoint = "app.bin";
    }
    return product;
}

// Installs, and when stop_at is given, stops the install once that many bytes arrived.
Result<fs::path> install(const Entitlement& product, std::optional<std::uint64_t> stop_at = {},
                         std::vector<StepProgress>* steps = nullptr) {
    std::stop_source stop;
    if (stop_at && RangeServer::current) RangeServer::current->hold_next_at(*stop_at);
    return ensure_binary(
        client(), zel_test::apps(), "tok", product, {}, stop.get_token(),
        [&](const StepProgress& p) {
            if (steps) steps->push_back(p);
            if (stop_at && p.step == StepProgress::Step::download && p.done >= *stop_at)
                stop.request_stop();
        });
}

fs::path product_folder(const zel_test::IsolatedHome& home) {
    return home.apps_dir() / "hello";
}

TEST(DownloadRestart, AStoppedDownloadIsContinuedAndOnlyTheRestTravels) {
    zel_test::IsolatedHome home;
    const std::string body = build_of(std::size_t{4} << 20, 1);
    RangeServer server(body);
    auto stopped = install(product_for(body), body.size() * 6 / 10);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, ErrorKind::cancelled);
    const fs::path kept = DownloadFile::file_in(product_folder(home));
    ASSERT_TRUE(fs::exists(kept));
    ASSERT_TRUE(fs::exists(DownloadFile::record_in(product_folder(home))));
    const std::uint64_t have = fs::file_size(kept);
    EXPECT_GE(have, body.size() * 6 / 10);
    EXPECT_LT(have, body.size());
    EXPECT_FALSE(installed(zel_test::apps(), "hello", "2.1"));

    // As after a restart: a new install of the same announced build.
    std::vector<StepProgress> steps;
    auto done = install(product_for(body), {}, &steps);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(*done), body);
    EXPECT_EQ(server.requests(), 2u);
    EXPECT_EQ(server.last_sent(), body.size() - have) << "only the rest travels";
    EXPECT_EQ(server.ranges().back(), "bytes=" + std::to_string(have) + "-");
    // The bytes already there show from the first report on.
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front().done, have);
    EXPECT_EQ(steps.front().total, std::optional<std::uint64_t>(body.size()));
    // Installed: the download and its record are gone.
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(DownloadFile::record_in(product_folder(home))));
}

TEST(DownloadRestart, AnythingButTheSameBuildStartsOver) {
    const std::string first = build_of(std::size_t{2} << 20, 1);
    const std::string second = build_of(std::size_t{2} << 20, 2);
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder, RangeServer&)> between;
        std::string announced;  // the build the second install is told of
        std::string version;
    };
    const Case cases[] = {
        {"another announced build",
         [&](const fs::path&, RangeServer& s) { s.set_build(second, "\"b2\""); }, second, "2.2"},
        {"the server has another file under the same announcement",
         [&](const fs::path&, RangeServer& s) { s.set_build(first, "\"b1-rebuilt\""); }, first,
         "2.1"},
        {"a damaged record",
         [](const fs::path& folder, RangeServer&) {
             write_file(DownloadFile::record_in(folder), "{\"versi");
         },
         first, "2.1"},
        {"a record of another version",
         [](const fs::path& folder, RangeServer&) {
             std::string record = read_file(DownloadFile::record_in(folder));
             record.replace(record.find("\"2.1\""), 5, "\"9.9\"");
             write_file(DownloadFile::record_in(folder), record);
         },
         first, "2.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zel_test::IsolatedHome home;
        RangeServer server(first);
        ASSERT_FALSE(install(product_for(first), first.size() / 2));
        c.between(product_folder(home), server);
        auto done = install(product_for(c.announced, c.version));
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(read_file(*done), c.announced);
        EXPECT_FALSE(fs::exists(DownloadFile::file_in(product_folder(home))));
        // Nothing but the lock, the installed build, its record and the list of its files is
        // left; the first version folder was never made.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(product_folder(home)))
            names.push_back(zel_test::generic_utf8(e.path().filename()));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{".zel-files-" + c.version + ".json", ".zel-lock",
                                                   ".zel-product.json", c.version}));
    }
}

TEST(DownloadRestart, ADiskTooSmallEndsAtOnceAndKeepsWhatWasDownloaded) {
    zel_test::IsolatedHome home;
    // Compressible, so the unpacked build needs more room than the archive.
    const std::string archive = zel_test::zip_of(
        {{.name = "app.bin", .content = std::string(std::size_t{3} << 20, 'a'), .method = 8}});
    RangeServer server(archive);
    Entitlement product = product_for(archive);
    product.latest->filename = "build.zip";
    product.entrypoint = "app.bin";

    {
        zel_test::ScopedFreeSpace small(archive.size() - 1);
        auto r = install(product);
        ASSERT_FALSE(r);
        EXPECT_TRUE(zel_test::is_filled(text::kNoSpace, r.error().text)) << r.error();
        EXPECT_EQ(server.requests(), 0u) << "nothing was asked for";
    }
    {
        // Room for the archive, not for what it unpacks to: the check comes before unpacking.
        zel_test::ScopedFreeSpace small(archive.size() + 1000);
        auto r = install(product);
        ASSERT_FALSE(r);
        EXPECT_TRUE(zel_test::is_filled(text::kNoSpace, r.error().text)) << r.error();
        EXPECT_FALSE(fs::exists(home.apps_dir() / "hello" / "2.1" / "app.bin"));
        EXPECT_EQ(fs::file_size(DownloadFile::file_in(product_folder(home))), archive.size())
            << "what was downloaded is kept";
    }
    auto r = install(product);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(server.requests(), 1u) << "the complete download was used as it was";
    EXPECT_EQ(fs::file_size(*r), std::size_t{3} << 20);
}

TEST(DownloadRestart, OneInstallOfAProductAtATime) {
    zel_test::IsolatedHome home;
    const std::string body = build_of(1 << 20, 3);
    RangeServer server(body);
    fs::create_directories(product_folder(home));
    {
        // Another launcher holds the product.
        auto held = platform::FileLock::try_lock(lock_in(product_folder(home)));
        ASSERT_TRUE(held && *held);
        auto r = install(product_for(body));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), text::kInstallRunning);
        EXPECT_EQ(server.requests(), 0u);
    }
    // Its lock ends with it (as when its process dies): the next install goes ahead.
    auto r = install(product_for(body));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(*r), body);
}

// A part kept on the disk can be damaged there; a body that began with one and does not
// match is fetched whole once more before the mismatch counts, and only once.
TEST(DownloadRestart, AKeptPartThatSpoilsTheDigestIsFetchedWholeOnce) {
    const std::string body = build_of(std::size_t{2} << 20, 5);
    {
        zel_test::IsolatedHome home;
        RangeServer server(body);
        ASSERT_FALSE(install(product_for(body), body.size() * 6 / 10));
        const fs::path kept = DownloadFile::file_in(product_folder(home));
        std::string part = read_file(kept);
        part[1000] = static_cast<char>(part[1000] ^ 0x55);
        write_file(kept, part);
        auto done = install(product_for(body));
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(read_file(*done), body);
        EXPECT_EQ(server.ranges(),
                  (std::vector<std::string>{"", "bytes=" + std::to_string(part.size()) + "-", ""}));
    }
    {
        // Not the part's fault: the second whole body does not match either, and that is told.
        zel_test::IsolatedHome home;
        RangeServer server(body);
        Entitlement wrong = product_for(body);
        wrong.latest->sha256 = sha256_hex("another build");
        ASSERT_FALSE(install(wrong, body.size() * 6 / 10));
        std::vector<std::string> texts;
        auto r = ensure_binary(client(), zel_test::apps(), "tok", wrong,
                               [&](const std::string& t) { texts.push_back(t); });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), text::kChecksumMismatch);
        EXPECT_EQ(server.requests(), 3u) << "one whole body more, no other retry";
        EXPECT_EQ(texts, (std::vector<std::string>{text::kDownloading, text::kVerifying}));
        EXPECT_FALSE(fs::exists(DownloadFile::file_in(product_folder(home))));
        EXPECT_FALSE(installed(zel_test::apps(), "hello", "2.1"));
    }
}

// The store's own files may have been replaced by other kinds of files. A link, a pipe or a
// second name of some other file is removed (never what it points to) and made anew; a folder
// is left alone and named in the error. Never is a file outside the store written.
TEST(DownloadRestart, TheStoresOwnFilesAreNeverUsedThroughLinksOrAsOtherKinds) {
    const std::string body = build_of(std::size_t{1} << 20, 4);
    const std::string archive =
        zel_test::zip_of({{.name = "app.bin", .content = body, .method = 8}});
    enum class Kind { link, fifo, hard_link, folder };
    const std::pair<Kind, const char*> kinds[] = {{Kind::link, "a link"},
                                                  {Kind::fifo, "a pipe"},
                                                  {Kind::hard_link, "a second name"},
                                                  {Kind::folder, "a folder"}};
    const std::pair<fs::path (*)(const fs::path&), const char*> names[] = {
        {&DownloadFile::file_in, "the download"},
        {&DownloadFile::record_in, "its record"},
        {[](const fs::path& f) {
             fs::path temp = DownloadFile::record_in(f);
             return temp += ".tmp";
         },
         "the record's temporary file"},
        {&lock_in, "the lock"}};
    for (const bool zip : {false, true}) {
        for (const auto& [kind, kind_name] : kinds) {
            for (const auto& [name_of, file_name] : names) {
                SCOPED_TRACE(std::string(zip ? "zip: " : "single file: ") + kind_name + " as " +
                             file_name);
                zel_test::IsolatedHome home;
                const std::string& served = zip ? archive : body;
                RangeServer server(served);
                const Entitlement product = archive_or_file(served, zip);
                fs::create_directories(product_folder(home));
                const fs::path own = name_of(product_folder(home));
                const fs::path outside = home.root() / "outside.txt";
                write_file(outside, "not the launcher's");
                std::error_code ec;
                bool made = true;
                switch (kind) {
                    case Kind::link:
                        made = zel_test::make_symlink(outside, own);
                        break;
                    case Kind::fifo:
                        made = zel_test::make_fifo(own);
                        break;
                    case Kind::hard_link:
                        fs::create_hard_link(outside, own, ec);
                        made = !ec;
                        break;
                    case Kind::folder:
                        fs::create_directories(own / "inside");
                        break;
                }
                if (!made) continue;  // the system does not let the test make one

                auto r = install(product);
                EXPECT_EQ(read_file(outside), "not the launcher's");
                if (kind == Kind::folder) {
                    ASSERT_FALSE(r);
                    EXPECT_EQ(r.error(), text::kFolderInTheWay + zel_test::utf8(own));
                    EXPECT_TRUE(fs::is_directory(own / "inside")) << "the folder is left alone";
                    EXPECT_FALSE(installed(zel_test::apps(), "hello", "2.1"));
                    continue;
                }
                ASSERT_TRUE(r) << r.error();
                EXPECT_EQ(read_file(*r), body);
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*r)))
                    << "the build is a file of its own";
            }
        }
    }
}

// Whatever happens to the download's name between the digest and its use, what is installed
// is what was hashed, or nothing is marked installed.
TEST(DownloadRestart, WhatIsInstalledIsWhatWasHashed) {
    const std::string body = build_of(std::size_t{1} << 20, 6);
    const std::string archive =
        zel_test::zip_of({{.name = "app.bin", .content = body, .method = 8}});
    const std::string other = build_of(std::size_t{1} << 20, 7);
    const std::string other_archive =
        zel_test::zip_of({{.name = "app.bin", .content = other, .method = 8}});
    for (const bool zip : {false, true}) {
        for (const bool in_place : {false, true}) {
            SCOPED_TRACE(std::string(zip ? "zip" : "single file") +
                         (in_place ? ", written in place" : ", another file put in its place"));
            zel_test::IsolatedHome home;
            const std::string& served = zip ? archive : body;
            RangeServer server(served);
            const Entitlement product = archive_or_file(served, zip);
            const fs::path file = DownloadFile::file_in(product_folder(home));
            const std::string& changed = zip ? other_archive : other;
            auto r = ensure_binary(
                client(), zel_test::apps(), "tok", product, [&](const std::string& t) {
                    if (t != text::kInstalling) return;
                    if (in_place) {
                        // Another program writes into the very file (Windows refuses it that).
                        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
                        if (f)
                            f.write(changed.data(), static_cast<std::streamsize>(changed.size()));
                    } else {
                        const fs::path beside = product_folder(home) / "planted";
                        write_file(beside, changed);
                        std::error_code ec;
                        fs::rename(beside, file,
                                   ec);  // refused on Windows while the install holds it
                    }
                });
            if (r) {
                EXPECT_EQ(read_file(*r), body);
            } else {
                EXPECT_EQ(r.error(), text::kChecksumMismatch);
                EXPECT_FALSE(installed(zel_test::apps(), "hello", "2.1"));
            }
#ifndef _WIN32
            // Linux lets both happen: an archive is unpacked from the file that was hashed,
            // a single file put in the name's place is not moved in, and a write is noticed.
            EXPECT_EQ(r.has_value(), zip && !in_place);
#endif
        }
    }
}

// The launcher ended between the marker and the clean-up: the next start removes the whole
// download it left, when its record names the installed build, and nothing else.
TEST(DownloadRestart, ADownloadLeftBesideItsInstalledBuildIsRemoved) {
    zel_test::IsolatedHome home;
    const std::string body = build_of(std::size_t{1} << 20, 8);
    RangeServer server(body);
    ASSERT_FALSE(install(product_for(body), body.size() / 2));
    const fs::path dir = home.apps_dir() / "hello" / "2.1";
    fs::create_directories(dir);
    write_file(dir / "tool.bin", body);
    write_file(dir / ".ok", "");
    // Another version's download stays.
    ASSERT_FALSE(install(product_for(body, "2.2"), body.size() / 2));
    auto r = install(product_for(body));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(fs::exists(DownloadFile::file_in(product_folder(home))));
    r = install(product_for(body, "2.2"));  // installs 2.2 and removes its download
    ASSERT_TRUE(r) << r.error();
    ASSERT_FALSE(install(product_for(body, "2.3"), body.size() / 2));
    fs::create_directories(home.apps_dir() / "hello" / "2.3");
    write_file(home.apps_dir() / "hello" / "2.3" / "tool.bin", body);
    write_file(home.apps_dir() / "hello" / "2.3" / ".ok", "");
    r = install(product_for(body, "2.3"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(DownloadFile::file_in(product_folder(home))));
    EXPECT_FALSE(fs::exists(DownloadFile::record_in(product_folder(home))));
}

// The download of a finished install goes only once the caller has started the product: the
// build is complete and marked before, the product stays locked until the removal is done,
// and the removal leaves exactly what an install with it would have left.
TEST(DownloadRestart, TheDownloadGoesAfterTheStart) {
    zel_test::IsolatedHome home;
    const std::string body = build_of(std::size_t{1} << 20, 9);
    const std::string archive =
        zel_test::zip_of({{.name = "app.bin", .content = body, .method = 8}});
    RangeServer server(archive);
    const Entitlement product = archive_or_file(archive, true);
    const fs::path folder = product_folder(home);
    const auto locked = [&] {
        auto lock = platform::FileLock::try_lock(lock_in(folder));
        return lock && !*lock;
    };
    {
        auto ready = ensure_build(client(), zel_test::apps(), "tok", product, {});
        ASSERT_TRUE(ready) << ready.error();
        EXPECT_EQ(read_file(ready->exe), body);
        EXPECT_TRUE(installed(zel_test::apps(), "hello", "2.1"));
        EXPECT_TRUE(fs::exists(DownloadFile::file_in(folder)));
        EXPECT_TRUE(ready->cleanup.pending());
        EXPECT_TRUE(locked());
        ready->cleanup.run();
        EXPECT_FALSE(ready->cleanup.pending());
        EXPECT_FALSE(locked());
    }
    EXPECT_FALSE(fs::exists(DownloadFile::file_in(folder)));
    EXPECT_FALSE(fs::exists(DownloadFile::record_in(folder)));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder / "2.1"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".ok", "app.bin"}));

    // A removal cut short (the launcher ended after the start): the next start leaves it to its
    // own clean-up, which a dropped result runs as well.
    server.set_build(body, "\"b2\"");
    ASSERT_FALSE(install(product_for(body, "2.2"), body.size() / 2));
    fs::create_directories(folder / "2.2");
    write_file(folder / "2.2" / "tool.bin", body);
    write_file(folder / "2.2" / ".ok", "");
    {
        auto ready = ensure_build(client(), zel_test::apps(), "tok", product_for(body, "2.2"), {});
        ASSERT_TRUE(ready) << ready.error();
        EXPECT_TRUE(fs::exists(DownloadFile::file_in(folder)));
        EXPECT_TRUE(ready->cleanup.pending());
        Cleanup moved = std::move(ready->cleanup);
        EXPECT_FALSE(ready->cleanup.pending());
        EXPECT_TRUE(fs::exists(DownloadFile::file_in(folder)));
    }
    EXPECT_FALSE(fs::exists(DownloadFile::file_in(folder)));
    EXPECT_FALSE(fs::exists(DownloadFile::record_in(folder)));
    EXPECT_FALSE(locked());
}

// A stop while a large kept part is hashed again ends the install between two pieces, before
// any request.
TEST(DownloadRestart, AStopDuringTheHashOfAKeptPartEndsItAtOnce) {
    zel_test::IsolatedHome home;
    const std::string body = build_of(std::size_t{8} << 20, 9);
    RangeServer server(body);
    ASSERT_FALSE(install(product_for(body), body.size() * 9 / 10));
    const std::size_t asked = server.requests();
    std::stop_source stop;
    std::vector<std::string> texts;
    auto r = ensure_binary(
        client(), zel_test::apps(), "tok", product_for(body),
        [&](const std::string& t) { texts.push_back(t); }, stop.get_token(),
        [&](const StepProgress&) { stop.request_stop(); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::cancelled);
    EXPECT_EQ(server.requests(), asked) << "nothing was asked for";
    EXPECT_TRUE(fs::exists(DownloadFile::file_in(product_folder(home)))) << "the part is kept";
}

// Versions never take the store's own names, and an old version folder of a name the store
// used before stands in nobody's way; a part kept under those earlier names is continued.
TEST(DownloadRestart, VersionsAndTheStoresOwnNamesKeepApart) {
    const std::string body = build_of(std::size_t{1} << 20, 10);
    for (const char* version : {".zel-lock", ".ZEL-download", ".zel-download.json", ".zel-x"}) {
        SCOPED_TRACE(version);
        zel_test::IsolatedHome home;
        RangeServer server(body);
        auto r = install(product_for(body, version));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), text::kUnsafePath + std::string(version));
        EXPECT_EQ(server.requests(), 0u);
    }
    zel_test::IsolatedHome home;
    RangeServer server(body);
    for (const char* old : {".lock", ".download", ".download.json"}) {
        fs::create_directories(product_folder(home) / old);
        write_file(product_folder(home) / old / "tool.bin", body);
        write_file(product_folder(home) / old / ".ok", "");
    }
    auto r = install(product_for(body, ".download"));  // the old version, installed
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, product_folder(home) / ".download" / "tool.bin");
    r = install(product_for(body, "3.0"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(*r), body);
    EXPECT_TRUE(fs::exists(product_folder(home) / ".download" / ".ok")) << "left alone";

    // A part under the earlier names.
    ASSERT_FALSE(install(product_for(body, "3.1"), body.size() / 2));
    const std::uint64_t have = fs::file_size(DownloadFile::file_in(product_folder(home)));
    fs::remove_all(product_folder(home) / ".download");
    fs::remove_all(product_folder(home) / ".download.json");
    fs::rename(DownloadFile::file_in(product_folder(home)), product_folder(home) / ".download");
    fs::rename(DownloadFile::record_in(product_folder(home)),
               product_folder(home) / ".download.json");
    r = install(product_for(body, "3.1"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(server.ranges().back(), "bytes=" + std::to_string(have) + "-");
    EXPECT_FALSE(fs::exists(product_folder(home) / ".download"));
}

}  // namespace
}  // namespace zel_launcher::net
