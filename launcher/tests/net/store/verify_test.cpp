/*
 * Installs small builds from a loopback server, harms the files or their kept list on disk, and
 * checks what check_files and repair_build make of it. The fixture's body is the source of it all:
 * install() derives the announced size and digest from it and hands a copy to the server, so a
 * test sets body before install() or renews both product and server afterwards. Tests then judge
 * by the verdict, the bytes and times of the files, and the number of downloads, which tells a
 * repair that fetched the build from one that had no need to. The last test runs without an
 * installed build or a server.
 */
#include "net/store/verify.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "net/core/texts.hpp"
#include "net/store/digest.hpp"
#include "net/store/disk_use.hpp"
#include "net/store/file_list.hpp"
#include "net/store/product_store.hpp"
#include "net/store/repair.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

namespace fs = std::filesystem;
using zel_test::read_file;
using zel_test::write_file;
using Verdict = FileCheck::Verdict;

// Serves one build and counts the downloads.
class BuildServer {
  public:
    // The handler captures this and runs on the server's own threads, so the object must stay
    // where it is while the server lives. Its route takes any slug and answers with the same body.
    explicit BuildServer(std::string body)
        : body_(std::move(body)),
          server_([this](httplib::Server& s) {
              s.Get(R"(/api/v1/products/([^/]+)/download)",
                    [this](const httplib::Request&, httplib::Response& res) {
                        // Counted per request, so a test compares with the count it took before
                        // the repair, not with a fixed number: the install has already made
                        // requests of its own.
                        ++requests_;
                        res.set_content(body_, "application/octet-stream");
                    });
          }),
          base_("ZEL_BASE", server_.base()) {}
    int requests() const { return requests_; }

  private:
    // The order of these fields matters. body_ and requests_ come before server_, so they exist
    // before a request can arrive and outlive the server on destruction; base_ comes last because
    // it needs the address of the running server.
    std::string body_;
    // Atomic because the handler adds to it on a server thread while the test reads it on its own.
    std::atomic<int> requests_{0};
    zel_test::LoopbackServer server_;
    zel_test::ScopedEnv base_;
};

// 307200 bytes, far more than all the other files together, so the bounds on progress and disk use
// below can be stated by this size alone.
const std::string kBig(300 * 1024, 'x');

// A build with files in folders, packed and stored, a folder entry, two entries of one path
// (the last is the one written) and an entry the path rules refuse.
std::string archive_build() {
    // Seven entries give four files on disk: the folder entry, the first readme.txt and the
    // refused path leave nothing in the list that is kept.
    return zel_test::zip_of({{.name = "bin/"},
                             {.name = "bin/app", .content = "#!/bin/sh\necho app\n"},
                             {.name = "data/a.pak", .content = kBig, .method = zel_tools::kDeflate},
                             {.name = "data/b.pak", .content = "stored bytes"},
                             {.name = "readme.txt", .content = "first"},
                             {.name = "readme.txt", .content = "second and last"},
                             {.name = "../outside.txt", .content = "never"}});
}

// Size and digest are taken from the body itself, so the announced build is the one a server of
// the same body sends. A test that changes the body has to call this again, or the two no longer
// agree.
Entitlement product_of(const std::string& body, const std::string& filename) {
    return Entitlement{
        .slug = "hello",
        .name = "Hello",
        .version = "2.1",
        .entrypoint = "",
        .latest = Latest{filename, static_cast<std::int64_t>(body.size()), sha256_hex(body)}};
}

// Each test gets a fresh home. Members are destroyed in reverse order, so the server stops before
// the home goes.
class Installed : public ::testing::Test {
  protected:
    void install(const std::string& filename = "build.zip") {
        product = product_of(body, filename);
        // The server has to be up first, as it is what sets ZEL_BASE for the client used in the
        // next call.
        server = std::make_unique<BuildServer>(body);
        // The archive has no executable to resolve; the install itself is what counts here.
        (void)ensure_binary(client(), home.apps_dir(), "tok", product, {});
        // The result above is dropped, so this is what proves the install. A failed ASSERT leaves
        // only this function, not the test that called it.
        ASSERT_TRUE(installed(home.apps_dir(), "hello", "2.1"));
    }
    fs::path dir() const { return home.apps_dir() / "hello" / "2.1"; }
    fs::path product_folder() const { return home.apps_dir() / "hello"; }
    Result<FileCheck> check() { return check_files(home.apps_dir(), "hello", "2.1"); }

    zel_test::IsolatedHome home;
    std::string body = archive_build();
    Entitlement product;
    std::unique_ptr<BuildServer> server;
};

// Sorted, so that expectations do not depend on the order of the list. Duplicates are kept: a path
// listed twice would show up as a difference.
std::vector<std::string> paths_of(const std::vector<ListedFile>& files) {
    std::vector<std::string> paths;
    for (const ListedFile& f : files) paths.push_back(f.path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST_F(Installed, TheKeptListNamesWhatWasWrittenAndAllIsFine) {
    install();
    auto list = read_file_list(product_folder(), "2.1");
    ASSERT_TRUE(list);
    EXPECT_EQ(paths_of(list->files),
              (std::vector<std::string>{"bin/app", "data/a.pak", "data/b.pak", "readme.txt"}));
    // A list of an archive's files carries no digest for the whole; that is kept for a build that
    // is a single file, as the next test shows.
    EXPECT_FALSE(list->sha256);
    for (const ListedFile& f : list->files) {
        if (f.path == "readme.txt") {
            // 15 bytes, not the 5 of "first": the list must describe the entry that ended up on
            // disk, or an intact file would count as damaged.
            EXPECT_EQ(f.size, std::string("second and last").size());
        }
    }
    // Both start at zero, so their being equal at the end would prove nothing if the callback
    // never ran. The comparison with kBig's size rules that out: the four files hold 307200 + 19 +
    // 12 + 15 = 307246 bytes.
    std::uint64_t progress_done = 0, progress_total = 0;
    auto result = check_files(home.apps_dir(), "hello", "2.1", {},
                              [&](std::uint64_t done, std::uint64_t total) {
                                  EXPECT_LE(done, total);
                                  progress_done = done;
                                  progress_total = total;
                              });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->verdict, Verdict::fine);
    EXPECT_EQ(progress_done, progress_total);
    EXPECT_GT(progress_total, kBig.size());

    // What the versions take: at least their files, whole allocation units at most (and the
    // folders' own).
    const ProductOnDisk use = disk_use(home.apps_dir(), "hello");
    ASSERT_EQ(use.versions.size(), 1u);
    EXPECT_TRUE(use.versions[0].installed);
    EXPECT_GE(use.versions[0].bytes, kBig.size());
    // With units of 4096 bytes, for example, kBig takes exactly 75 units, the three small files
    // one each, and three folders of one unit would add 12288 bytes: 24576 over kBig, well within
    // the 65536 allowed.
    EXPECT_LT(use.versions[0].bytes, kBig.size() + 64 * 1024);
    EXPECT_GT(use.other_bytes, 0u);  // the list of files
}

TEST_F(Installed, ASingleFileBuildIsCheckedByItsDigest) {
    // Set before install(), which takes the product and the server's copy from it.
    body = "#!/bin/sh\necho tool\n";
    install("tool.sh");
    auto list = read_file_list(product_folder(), "2.1");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->sha256, sha256_hex(body));
    EXPECT_EQ(check()->verdict, Verdict::fine);
    write_file(dir() / "tool.sh", "#!/bin/sh\necho TOOL\n");  // same size, other bytes
    auto damaged = check();
    EXPECT_EQ(damaged->verdict, Verdict::damaged);
    EXPECT_EQ(paths_of(damaged->damaged), std::vector<std::string>{"tool.sh"});

    auto repaired = repair_build(client(), home.apps_dir(), "tok", product, {});
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(repaired->rewritten, 1u);
    EXPECT_EQ(read_file(dir() / "tool.sh"), body);
    EXPECT_EQ(check()->verdict, Verdict::fine);
}

TEST_F(Installed, DamagedAndMissingFilesAreNamed) {
    install();
    zel_test::TempDir outside;
    write_file(outside.path() / "b.pak", "stored bytes");  // what the build holds, elsewhere
    struct Case {
        const char* what;
        std::function<bool(const fs::path& dir)> harm;  // false: not on this system
        std::vector<std::string> damaged, missing;
    };
    // Each case harms a whole install and names what the check must report. Damaged and missing
    // are kept apart: a path where something else now stands, such as a link, is damaged, while a
    // path with nothing there is missing.
    const Case cases[] = {
        {"a byte changed",
         [](const fs::path& d) {
             // The size stays the same, so only a look at the content can find this one.
             std::string s = read_file(d / "data/a.pak");
             s[1000] = 'y';
             write_file(d / "data/a.pak", s);
             return true;
         },
         {"data/a.pak"},
         {}},
        {"cut short",
         [](const fs::path& d) {
             fs::resize_file(d / "readme.txt", 3);
             return true;
         },
         {"readme.txt"},
         {}},
        {"deleted, and a folder gone",
         [](const fs::path& d) {
             // Only files are reported: the lost folder shows through bin/app, not as an entry of
             // its own.
             fs::remove(d / "readme.txt");
             fs::remove_all(d / "bin");
             return true;
         },
         {},
         {"bin/app", "readme.txt"}},
        {"a link to the same content outside, not read through",
         [&](const fs::path& d) {
             fs::remove(d / "data/b.pak");
             return zel_test::make_symlink(outside.path() / "b.pak", d / "data/b.pak");
         },
         {"data/b.pak"},
         {}},
        {"a folder on the way replaced by a link to one outside",
         [&](const fs::path& d) {
             // The files still exist with the right bytes, but are reached through a link. Both
             // count as damaged, so the check has to look at the folders on the way and not just
             // at the last part of the path.
             fs::rename(d / "data", outside.path() / "data");
             return zel_test::make_symlink(outside.path() / "data", d / "data");
         },
         {"data/a.pak", "data/b.pak"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zel_test::TempDir saved;
        // Copied before the harm, so that each case starts from the same intact files and no harm
        // adds to the one before.
        fs::copy(dir(), saved.path() / "v", fs::copy_options::recursive);
        if (!c.harm(dir())) {
            // Only this case is passed over; GTEST_SKIP would end the whole test and drop the
            // cases after it.
            std::printf("skipped (no links here): %s\n", c.what);
        } else {
            auto result = check();
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->verdict, Verdict::damaged);
            EXPECT_EQ(paths_of(result->damaged), c.damaged);
            EXPECT_EQ(paths_of(result->missing), c.missing);
        }
        // Done for skipped cases too: by the time a link turns out to be impossible, the harm has
        // already removed or moved the original. remove_all deletes a link itself and not what it
        // points to, so the files outside survive.
        fs::remove_all(dir());
        fs::remove_all(outside.path() / "data");
        fs::copy(saved.path() / "v", dir(), fs::copy_options::recursive);
    }
    EXPECT_EQ(read_file(outside.path() / "b.pak"), "stored bytes");
}

TEST_F(Installed, AListThatCannotBeTrustedMeansCannotBeChecked) {
    install();
    zel_test::TempDir outside;
    // Were any of these paths read, it would match: the check must not get that far.
    write_file(home.apps_dir() / "hello" / "x.txt", "x");
    // The right checksum for the one byte in x.txt, so that a list with a bad path is wrong in its
    // path and in nothing else.
    const std::string crc_of_x = std::to_string(zip::crc32(0, {(const std::uint8_t*)"x", 1}));
    // The path is spliced in as JSON text, so callers pass it with its quotes and escapes: the
    // drive case holds two backslashes, which JSON reads as one.
    auto list_with = [&](const std::string& path) {
        return R"({"format":1,"files":[{"path":)" + path + R"(,"size":1,"crc32":)" + crc_of_x +
               "}]}";
    };
    // Each text breaks one rule. 4294967296 is 2^32, one more than 32 bits can hold, and the
    // digest of 64 hex digits is well formed, so what is wrong there is that it stands beside two
    // files.
    const std::pair<const char*, std::string> cases[] = {
        {"a step above the folder", list_with(R"("../x.txt")")},
        {"an absolute path",
         list_with("\"" + zel_test::generic_utf8(home.apps_dir()) + "/hello/x.txt\"")},
        {"a drive", list_with(R"("C:\\x.txt")")},
        {"the marker", list_with(R"(".ok")")},
        {"too long", list_with("\"" + std::string(40000, 'a') + "\"")},
        {"not JSON", "{\"format\":1,\"files\":["},
        {"a size of another type",
         R"({"format":1,"files":[{"path":"bin/app","size":"9","crc32":1}]})"},
        {"a CRC past 32 bits",
         R"({"format":1,"files":[{"path":"bin/app","size":9,"crc32":4294967296}]})"},
        {"another format", R"({"format":2,"files":[]})"},
        {"a digest for two files",
         R"({"format":1,"sha256":")" + std::string(64, 'a') +
             R"(","files":[{"path":"a","size":1},{"path":"b","size":1}]})"},
    };
    const fs::path list_path = file_list_in(product_folder(), "2.1");
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        write_file(list_path, text);
        auto result = check();
        // A list that cannot be used is a verdict, not an error: the call itself succeeds.
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->verdict, Verdict::uncheckable);
    }
    // Also clears the path for the link below, which could not be made over an existing file.
    fs::remove(list_path);
    EXPECT_EQ(check()->verdict, Verdict::uncheckable);  // a build from before lists were kept
    write_file(outside.path() / "list.json", R"({"format":1,"files":[]})");
    if (zel_test::make_symlink(outside.path() / "list.json", list_path)) {
        EXPECT_EQ(check()->verdict, Verdict::uncheckable);  // not a file of ours
    }
}

TEST_F(Installed, RepairRewritesOnlyTheDamagedAndWritesTheMarkerLast) {
    install();
    // The files left alone keep their times; an old time shows any rewrite. It is read back, as
    // the file system keeps times at a precision of its own.
    for (const char* name : {"bin/app", "data/a.pak", "data/b.pak", "readme.txt"})
        fs::last_write_time(dir() / name,
                            fs::file_time_type::clock::now() - std::chrono::hours(48));
    // One time each for the files that must stay untouched; the other two are harmed below and get
    // rewritten.
    const auto old_time = fs::last_write_time(dir() / "bin/app");
    const auto old_b = fs::last_write_time(dir() / "data/b.pak");
    write_file(dir() / "save.dat", "the user's");
    fs::resize_file(dir() / "data/a.pak", 10);
    fs::remove(dir() / "readme.txt");
    // Taken after the install, so that what follows counts the repair's requests alone.
    const int downloads = server->requests();

    bool marker_seen_while_writing = false;
    int unpack_steps = 0;
    auto repaired =
        repair_build(client(), home.apps_dir(), "tok", product, {}, {}, [&](const StepProgress& p) {
            // Only the unpack step matters here: before it, the files are merely checked and the
            // build fetched.
            if (p.step != StepProgress::Step::unpack) return;
            ++unpack_steps;
            // Asked in the middle of writing. If the version counted as installed here, a repair
            // broken off at this point would leave half-written files that pass for a finished
            // install.
            if (installed(home.apps_dir(), "hello", "2.1")) marker_seen_while_writing = true;
        });
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(repaired->rewritten, 2u);
    EXPECT_FALSE(repaired->against_build);
    EXPECT_EQ(server->requests(), downloads + 1);
    // Without a single unpack step the next expectation would hold for nothing.
    EXPECT_GT(unpack_steps, 0);
    EXPECT_FALSE(marker_seen_while_writing);
    EXPECT_TRUE(installed(home.apps_dir(), "hello", "2.1"));
    EXPECT_EQ(read_file(dir() / "data/a.pak"), kBig);
    EXPECT_EQ(read_file(dir() / "readme.txt"), "second and last");
    EXPECT_EQ(fs::last_write_time(dir() / "bin/app"), old_time);
    EXPECT_EQ(fs::last_write_time(dir() / "data/b.pak"), old_b);
    EXPECT_EQ(read_file(dir() / "save.dat"), "the user's");
    EXPECT_FALSE(fs::exists(home.apps_dir() / "outside.txt"));
    EXPECT_FALSE(fs::exists(product_folder() / ".zel-download"));
    EXPECT_EQ(check()->verdict, Verdict::fine);

    // All fine: nothing is downloaded.
    auto again = repair_build(client(), home.apps_dir(), "tok", product, {});
    // The second run finds all files in order by the list alone, so the count of downloads stays
    // where the first repair left it.
    ASSERT_TRUE(again);
    EXPECT_EQ(again->rewritten, 0u);
    EXPECT_EQ(server->requests(), downloads + 1);
}

TEST_F(Installed, RepairWithoutAListComparesWithTheBuildAndKeepsAList) {
    install();
    fs::remove(file_list_in(product_folder(), "2.1"));
    // One file is taken away, so the comparison has something to write; the other three match the
    // build and must not be counted as rewritten.
    fs::remove(dir() / "bin/app");
    write_file(dir() / "save.dat", "the user's");
    auto repaired = repair_build(client(), home.apps_dir(), "tok", product, {});
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_TRUE(repaired->against_build);
    EXPECT_EQ(repaired->rewritten, 1u);
    EXPECT_EQ(read_file(dir() / "save.dat"), "the user's");
    EXPECT_EQ(check()->verdict, Verdict::fine);
    // The new list names the build by its digest, which is what lets a later repair go by the list
    // instead of comparing with the build.
    EXPECT_EQ(read_file_list(product_folder(), "2.1")->build, product.latest->sha256);
}

// A list kept before lists named their build still serves the check; a repair does not trust
// it, compares the files with the build and keeps a list that names it.
TEST_F(Installed, AListWithoutItsBuildIsCheckedButARepairComparesWithTheBuild) {
    install();
    auto list = read_file_list(product_folder(), "2.1");
    ASSERT_TRUE(list && list->build);
    EXPECT_EQ(*list->build, product.latest->sha256);
    list->build.reset();
    ASSERT_TRUE(keep_file_list(product_folder(), "2.1", *list));
    // The key is left out altogether, so the file on disk really looks like a list that never
    // named its build.
    EXPECT_EQ(read_file(file_list_in(product_folder(), "2.1")).find("\"build\""),
              std::string::npos);
    EXPECT_EQ(check()->verdict, Verdict::fine);
    const int downloads = server->requests();
    auto repaired = repair_build(client(), home.apps_dir(), "tok", product, {});
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_TRUE(repaired->against_build);
    // Nothing was damaged, yet the next line expects a download: without a named build the files
    // can only be compared with the build itself.
    EXPECT_EQ(repaired->rewritten, 0u);
    EXPECT_EQ(server->requests(), downloads + 1);
    EXPECT_EQ(read_file_list(product_folder(), "2.1")->build, product.latest->sha256);
    EXPECT_TRUE(installed(home.apps_dir(), "hello", "2.1"));
}

// The service serves another build under the installed version (published again). What the
// list of the build before says is not trusted: the files are compared with the new build's
// entries and what differs is written; a file only the build before had, which the user
// edited, and the user's save that a changed list names, stay.
TEST_F(Installed, ARepairAgainstABuildPublishedAgainWritesWhatDiffersAndRemovesNothing) {
    body = zel_test::zip_of({{.name = "bin/app", .content = "#!/bin/sh\necho app\n"},
                             {.name = "config.ini", .content = "volume=5\n"},
                             {.name = "data/b.pak", .content = "stored bytes"},
                             {.name = "readme.txt", .content = "the first build"}});
    install();
    // The file now differs from the old list and has no entry in the new build, so neither can be
    // a reason to replace or remove it.
    write_file(dir() / "config.ini", "volume=11\n");
    write_file(dir() / "save.dat", "the user's");
    auto list = read_file_list(product_folder(), "2.1");
    ASSERT_TRUE(list);
    // The save is 10 bytes long and this entry says 3, so by the list it is a damaged file. A
    // repair that believed the list would touch it.
    list->files.push_back(ListedFile{"save.dat", "save.dat", 3, 1});
    ASSERT_TRUE(keep_file_list(product_folder(), "2.1", *list));
    fs::last_write_time(dir() / "bin/app",
                        fs::file_time_type::clock::now() - std::chrono::hours(48));
    const auto old_time = fs::last_write_time(dir() / "bin/app");

    body =
        zel_test::zip_of({{.name = "bin/app", .content = "#!/bin/sh\necho app\n"},
                          {.name = "data/b.pak", .content = "stored bytes"},
                          {.name = "data/new.pak", .content = kBig, .method = zel_tools::kDeflate},
                          {.name = "readme.txt", .content = "the build published again"}});
    // The version stays 2.1 and so does the folder; only size and digest change, and the digest no
    // longer matches the one the list names.
    product = product_of(body, "build.zip");
    // The old server goes first. A plain assignment would build the new one while the old still
    // lived, and the old one's hold on ZEL_BASE would end after the new one had set it.
    server.reset();
    server = std::make_unique<BuildServer>(body);
    std::vector<std::string> said;
    auto repaired = repair_build(client(), home.apps_dir(), "tok", product,
                                 [&](const std::string& line) { said.push_back(line); });
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_TRUE(repaired->against_build);
    EXPECT_EQ(repaired->rewritten, 2u);  // the new file and the changed one
    // The order is part of the expectation: the build is fetched and verified before the files are
    // checked, because its entries are what they are compared with.
    EXPECT_EQ(said, (std::vector<std::string>{text::kDownloading, text::kVerifying,
                                              text::kCheckingFiles, text::kRepairing}));
    EXPECT_EQ(read_file(dir() / "readme.txt"), "the build published again");
    EXPECT_EQ(read_file(dir() / "data/new.pak"), kBig);
    EXPECT_EQ(fs::last_write_time(dir() / "bin/app"), old_time);
    EXPECT_EQ(read_file(dir() / "config.ini"), "volume=11\n");
    EXPECT_EQ(read_file(dir() / "save.dat"), "the user's");
    EXPECT_TRUE(installed(home.apps_dir(), "hello", "2.1"));
    EXPECT_EQ(read_file_list(product_folder(), "2.1")->build, product.latest->sha256);
    auto after = check();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->verdict, Verdict::fine);
    // Neither config.ini nor save.dat is listed any more, so the user's changes to them no longer
    // count as damage and the verdict above can be fine.
    EXPECT_EQ(paths_of(after->list.files),
              (std::vector<std::string>{"bin/app", "data/b.pak", "data/new.pak", "readme.txt"}));
}

// The list names the build announced (the fast way), but one of its entries was changed to
// name the user's save: that path is no file of the build, and it stays.
TEST_F(Installed, ARepairByTheListOfItsBuildRemovesNoPathTheBuildDoesNotWrite) {
    install();
    write_file(dir() / "save.dat", "the user's");
    auto list = read_file_list(product_folder(), "2.1");
    ASSERT_TRUE(list);
    list->files.push_back(ListedFile{"save.dat", "save.dat", 3, 1});
    ASSERT_TRUE(keep_file_list(product_folder(), "2.1", *list));
    fs::resize_file(dir() / "data/a.pak", 10);
    auto repaired = repair_build(client(), home.apps_dir(), "tok", product, {});
    ASSERT_TRUE(repaired) << repaired.error();
    // The digest in the list is still the announced one, so the list decides what to look at, even
    // with the added entry.
    EXPECT_FALSE(repaired->against_build);
    // Only data/a.pak counts. The save fails its entry too, but the build has nothing to write
    // there.
    EXPECT_EQ(repaired->rewritten, 1u);
    EXPECT_EQ(read_file(dir() / "save.dat"), "the user's");
    EXPECT_EQ(read_file(dir() / "data/a.pak"), kBig);
    // This also shows that the false entry is gone from the list: a save of 10 bytes listed with 3
    // would be damaged.
    EXPECT_EQ(check()->verdict, Verdict::fine);
}

TEST(Repair, AVersionNotInstalledIsNotRepaired) {
    zel_test::IsolatedHome home;
    const std::string body = archive_build();
    // No server is started here, so the refusal has to come from what is on disk and not from a
    // failed download.
    auto repaired = repair_build(client(), home.apps_dir(), "tok", product_of(body, "b.zip"), {});
    ASSERT_FALSE(repaired);
    EXPECT_EQ(repaired.error(), text::kNotInstalled);
}

}  // namespace
}  // namespace zel_launcher::net
