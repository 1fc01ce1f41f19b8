#include "net/store/install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "net/store/digest.hpp"
#include "net/store/product_store.hpp"
#include "net/core/texts.hpp"
#include "platform/disk.hpp"
#include "platform/sha256.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

namespace fs = std::filesystem;
using zel_test::read_file;
using zel_test::write_file;

// A download endpoint serving one build, recording what it was asked.
class BuildServer {
  public:
    explicit BuildServer(std::string body, int status = 200)
        : body_(std::move(body)),
          status_(status),
          server_([this](httplib::Server& s) {
              s.Get(R"(/api/v1/products/([^/]+)/download)",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        ++requests_;
                        {
                            std::lock_guard lock(mutex_);
                            path_ = req.path;
                            version_ = req.get_param_value("version");
                            authorization_ = req.get_header_value("authorization");
                        }
                        res.status = status_;
                        if (status_ == 200) res.set_content(body_, "application/octet-stream");
                    });
          }),
          base_("ZEL_BASE", server_.base()) {}

    int requests() const { return requests_; }
    std::string path() const {
        std::lock_guard lock(mutex_);
        return path_;
    }
    std::string version() const {
        std::lock_guard lock(mutex_);
        return version_;
    }
    std::string authorization() const {
        std::lock_guard lock(mutex_);
        return authorization_;
    }

  private:
    std::string body_;
    int status_;
    std::atomic<int> requests_{0};
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    // Values of the latest request only; each new one overwrites them.
    std::string path_, version_, authorization_;
    zel_test::LoopbackServer server_;
    zel_test::ScopedEnv base_;
};

Entitlement product_for(const std::string& body, const std::string& filename,
                        std::string entrypoint = "") {
    return Entitlement{
        .slug = "hello",
        .name = "Hello",
        .version = "2.1",
        .entrypoint = std::move(entrypoint),
        .latest = Latest{filename, static_cast<std::int64_t>(body.size()), sha256_hex(body)}};
}

// What one install returned, together with the status texts it sent, in order.
struct Outcome {
    Result<fs::path> result;
    std::vector<std::string> texts;
};

Outcome run(const Entitlement& product) {
    // Starts as a failure, so that an outcome the call did not replace could not pass for a
    // success.
    Outcome r{std::unexpected(Error(ErrorKind::other, "not run")), {}};
    // Only the text callback is given: these installs are neither stopped from outside nor watched
    // for progress.
    r.result = ensure_binary(client(), zel_test::apps(), "tok-123", product,
                             [&](const std::string& t) { r.texts.push_back(t); });
    return r;
}

// What a failed install left in the product's folder: nothing but the lock of the install
// (no version folder, no download) when the build did not match.
std::vector<std::string> left_in_product_folder(const zel_test::IsolatedHome& home) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(home.apps_dir() / "hello", ec), end; !ec && it != end;
         it.increment(ec))
        names.push_back(zel_test::generic_utf8(it->path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}
const std::vector<std::string> kOnlyTheLock = {".zel-lock"};
// An installed build, the lock, the list of the files it wrote and the record kept for starts
// without the service.
const std::vector<std::string> kInstalledOnly = {".zel-files-2.1.json", ".zel-lock",
                                                 ".zel-product.json", "2.1"};

// The texts of a complete install. A failed one stops part-way: after the first text when the
// download fails, after the second when the digest is wrong.
const std::vector<std::string> kAllTexts = {text::kDownloading, text::kVerifying,
                                            text::kInstalling};

// The case matters: digests are compared as text, and DigestMismatchWritesNothing shows that the
// same digest in capitals is refused.
TEST(EnsureBinary, Sha256IsLowercaseHex) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(EnsureBinary, SingleFileBuildIsSavedMarkedAndReturned) {
    zel_test::IsolatedHome home;
    const std::string body = "#!/bin/sh\necho tool\n";
    BuildServer server(body);
    auto product = product_for(body, "tool.exe", "   ");  // blank entrypoint: the file name

    Outcome r = run(product);
    ASSERT_TRUE(r.result) << r.result.error();
    fs::path dir = home.apps_dir() / "hello" / "2.1";
    EXPECT_EQ(*r.result, dir / "tool.exe");
    EXPECT_EQ(read_file(dir / "tool.exe"), body);
    EXPECT_EQ(read_file(dir / ".ok"), "");
    EXPECT_EQ(r.texts, kAllTexts);
    EXPECT_EQ(server.path(), "/api/v1/products/hello/download");
    EXPECT_EQ(server.version(), "2.1");
    EXPECT_EQ(server.authorization(), "Bearer tok-123");

    // Installed now: no request and no status text.
    Outcome again = run(product);
    // The second call returns the same path from the disk alone; the request count below stays at
    // 1.
    ASSERT_TRUE(again.result);
    EXPECT_EQ(*again.result, dir / "tool.exe");
    EXPECT_TRUE(again.texts.empty());
    EXPECT_EQ(server.requests(), 1);
}

TEST(EnsureBinary, MissingVersionAsksForOneZeroZero) {
    zel_test::IsolatedHome home;
    BuildServer server("x");
    auto product = product_for("x", "tool");
    // Without a version, 1.0.0 stands in both in the query and as the folder name, so the two
    // cannot drift apart.
    product.version.reset();
    ASSERT_TRUE(run(product).result);
    EXPECT_EQ(server.version(), "1.0.0");
    EXPECT_TRUE(fs::exists(home.apps_dir() / "hello" / "1.0.0" / "tool"));
}

TEST(EnsureBinary, NoBuildFailsWithoutLookingAtAnything) {
    zel_test::IsolatedHome home;
    BuildServer server("x");
    auto product = product_for("x", "tool");
    product.latest.reset();
    // A version folder with its marker is laid out first. The call must fail all the same, which
    // shows that a missing build is noticed before the marker is considered.
    fs::create_directories(home.apps_dir() / "hello" / "2.1");
    write_file(home.apps_dir() / "hello" / "2.1" / ".ok", "");
    Outcome r = run(product);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), text::kNoBuild);
    EXPECT_TRUE(r.texts.empty());
    EXPECT_EQ(server.requests(), 0);
}

TEST(EnsureBinary, DigestMismatchWritesNothing) {
    zel_test::IsolatedHome home;
    const std::string body = "payload";
    BuildServer server(body);
    auto product = product_for(body, "tool.exe");
    // Only the letters change, so the digest has the same value in another spelling. The refusal
    // shows that the comparison is exact and does not fold case.
    for (char& c : product.latest->sha256) c = static_cast<char>(std::toupper(c));

    Outcome r = run(product);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), text::kChecksumMismatch);
    EXPECT_EQ(r.texts, (std::vector<std::string>{text::kDownloading, text::kVerifying}));
    // The lock file alone: the version folder is not made until the digest has matched.
    EXPECT_EQ(left_in_product_folder(home), kOnlyTheLock);
}

TEST(EnsureBinary, LargeBodiesAreHashedWhileTheyArrive) {
    // Large enough to be hashed beside the transfer, odd-sized, different in every block.
    std::string tool(std::size_t{20} << 20, '\0');
    for (std::size_t i = 0; i < tool.size(); ++i)
        tool[i] = static_cast<char>((i * 2654435761u) >> 13);
    tool.resize(tool.size() - 12345);
    const std::string archive = zel_test::zip_of(
        {{.name = "bin/app", .content = tool}, {.name = "readme", .content = "hi"}});

    struct Case {
        const char* what;
        const std::string* body;
        const char* filename;
        bool chunked;       // no Content-Length: the body grows and is hashed as it comes
        bool wrong_digest;  // the announced digest differs in its last digit
    } cases[] = {
        {"single file", &tool, "tool.bin", false, false},
        {"single file, chunked", &tool, "tool.bin", true, false},
        {"archive", &archive, "build.zip", false, false},
        {"single file, wrong digest", &tool, "tool.bin", false, true},
        {"single file, chunked, wrong digest", &tool, "tool.bin", true, true},
        // Decoded while its digest was computed: the mismatch must still leave nothing.
        {"archive, wrong digest", &archive, "build.zip", false, true},
    };
    for (const Case& c : cases) {
        zel_test::IsolatedHome home;
        const std::string& body = *c.body;
        zel_test::LoopbackServer server([&](httplib::Server& s) {
            s.Get(R"(/api/v1/products/([^/]+)/download)", [&](const httplib::Request&,
                                                              httplib::Response& res) {
                if (!c.chunked) {
                    res.set_content(body, "application/octet-stream");
                    return;
                }
                res.set_chunked_content_provider(
                    "application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
                        const std::size_t n = std::min<std::size_t>(1 << 20, body.size() - offset);
                        sink.write(body.data() + offset, n);
                        if (offset + n == body.size()) sink.done();
                        return true;
                    });
            });
        });
        zel_test::ScopedEnv base("ZEL_BASE", server.base());
        auto product =
            product_for(body, c.filename, c.filename == std::string("build.zip") ? "bin/app" : "");
        if (c.wrong_digest) {
            char& last = product.latest->sha256.back();
            last = last == '0' ? '1' : '0';
        }
        Outcome r = run(product);
        const fs::path dir = home.apps_dir() / "hello" / "2.1";
        if (c.wrong_digest) {
            ASSERT_FALSE(r.result) << c.what;
            EXPECT_EQ(r.result.error(), text::kChecksumMismatch) << c.what;
            EXPECT_EQ(r.texts, (std::vector<std::string>{text::kDownloading, text::kVerifying}))
                << c.what;
            EXPECT_EQ(left_in_product_folder(home), kOnlyTheLock) << c.what;
            continue;
        }
        ASSERT_TRUE(r.result) << c.what << ": " << r.result.error();
        EXPECT_EQ(r.texts, kAllTexts) << c.what;
        EXPECT_TRUE(read_file(*r.result) == tool) << c.what;
        EXPECT_TRUE(fs::exists(dir / ".ok")) << c.what;
    }
}

TEST(EnsureBinary, ArchivesAreRecognisedByTheirLowerCasedName) {
    const std::string archive = zel_test::zip_of({{.name = "bin/app.exe", .content = "#!/bin/sh\n"},
                                                  {.name = "readme.txt", .content = "hi"}});
    {
        zel_test::IsolatedHome home;
        BuildServer server(archive);
        // Two rules at once: the capitals in the file name do not hide the archive, and a
        // backslash in the entrypoint separates folders on every system.
        Outcome r = run(product_for(archive, "Build.ZIP", "bin\\app.exe"));
        ASSERT_TRUE(r.result) << r.result.error();
        fs::path dir = home.apps_dir() / "hello" / "2.1";
        EXPECT_EQ(*r.result, dir / "bin" / "app.exe");
        EXPECT_EQ(read_file(dir / "readme.txt"), "hi");
        EXPECT_FALSE(fs::exists(dir / "Build.ZIP")) << "the archive itself is not kept";
        EXPECT_TRUE(fs::exists(dir / ".ok"));
    }
    {
        zel_test::IsolatedHome home;
        BuildServer server(archive);
        // Only the ending decides: a name with .zip in the middle is an ordinary file. With no
        // entrypoint given, that file is also the one returned.
        Outcome r = run(product_for(archive, "build.zip.exe"));
        ASSERT_TRUE(r.result) << r.result.error();
        EXPECT_EQ(read_file(*r.result), archive) << "saved as one file";
    }
}

TEST(EnsureBinary, ExecutableChoice) {
    // One entry only, so the sole entrypoint that can be found is bin/app.exe, spelled with either
    // slash.
    const std::string archive = zel_test::zip_of({{.name = "bin/app.exe", .content = "x"}});
    struct Case {
        std::string entrypoint;
        std::optional<std::string> found;  // relative path, or nullopt: not found
        std::string missing_name;
    };
    const Case cases[] = {
        {"", std::nullopt, "build.zip"},  // blank: the archive name, which is not kept
        {"  \t", std::nullopt, "build.zip"},
        {"bin/app.exe", "bin/app.exe", ""},
        {"bin\\app.exe", "bin/app.exe", ""},
        {" bin/app.exe", std::nullopt, " bin/app.exe"},  // used untrimmed
        {"bin/other.exe", std::nullopt, "bin/other.exe"},
    };
    for (const auto& c : cases) {
        zel_test::IsolatedHome home;
        BuildServer server(archive);
        Outcome r = run(product_for(archive, "build.zip", c.entrypoint));
        if (c.found) {
            ASSERT_TRUE(r.result) << c.entrypoint << ": " << r.result.error();
            EXPECT_EQ(*r.result, home.apps_dir() / "hello" / "2.1" / *c.found);
        } else {
            ASSERT_FALSE(r.result) << c.entrypoint;
            // The error repeats the name as it was looked for, leading space included; for a blank
            // entrypoint that is the archive's own name.
            EXPECT_EQ(r.result.error(), text::kExecutableNotFound + c.missing_name);
            // The marker is there although the call failed: the executable is looked for after the
            // build has been marked complete.
            EXPECT_TRUE(fs::exists(home.apps_dir() / "hello" / "2.1" / ".ok"))
                << "the build itself is complete";
        }
    }
}

TEST(EnsureBinary, FailureStatusesAndUnreachableServer) {
    // The error gives the status with its standard phrase, and the texts stop at downloading
    // because no body was accepted.
    for (auto [status, line] : {std::pair{404, "404 Not Found"}, std::pair{401, "401 Unauthorized"},
                                std::pair{500, "500 Internal Server Error"}}) {
        zel_test::IsolatedHome home;
        BuildServer server("x", status);
        Outcome r = run(product_for("x", "tool"));
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error(), std::string(text::kServerStatus) + line);
        EXPECT_EQ(r.texts, std::vector<std::string>{text::kDownloading});
    }
    zel_test::IsolatedHome home;
    // Nothing listens on this port, so the connection itself fails. That has its own text, with
    // the full URL, unlike an answer with an error status.
    std::string base = "http://127.0.0.1:" + std::to_string(zel_test::unused_port());
    zel_test::ScopedEnv env("ZEL_BASE", base);
    Outcome r = run(product_for("x", "tool"));
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), std::string(text::kDownloadError) +
                                    "error sending request for url (" + base +
                                    "/api/v1/products/hello/download?version=2.1)");
}

TEST(EnsureBinary, FileSystemFailures) {
    {
        // A file where the product folder should be.
        zel_test::IsolatedHome home;
        BuildServer server("x");
        fs::create_directories(home.apps_dir() / "hello");
        // The obstacle stands where the version folder belongs. The product folder above it is a
        // real one, so the lock can be taken and the failure falls on making the version folder.
        write_file(home.apps_dir() / "hello" / "2.1", "in the way");
        Outcome r = run(product_for("x", "tool"));
        ASSERT_FALSE(r.result);
        // The system's own code and text for the folder it could not make.
        EXPECT_EQ(r.result.error(), "fs: " + zel_test::os_text(zel_test::os_code::already_exists));
    }
    {
        // A single file in a subfolder is written only when that folder exists.
        zel_test::IsolatedHome home;
        BuildServer server("x");
        // The missing parent folder is not created for a single file, unlike the folders of
        // archive entries, which are made as needed.
        Outcome r = run(product_for("x", "sub/tool"));
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error(), "fs: " + zel_test::os_text(zel_test::os_code::no_such_folder));
        EXPECT_FALSE(fs::exists(home.apps_dir() / "hello" / "2.1" / ".ok"));
    }
    {
        // The target is a folder.
        zel_test::IsolatedHome home;
        BuildServer server("x");
        // The version folder already exists without a marker, so the install goes ahead and fails
        // only when it puts the file in the folder's place.
        fs::create_directories(home.apps_dir() / "hello" / "2.1" / "tool");
        Outcome r = run(product_for("x", "tool"));
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error(), "fs: " + zel_test::os_text(zel_test::os_code::is_a_directory));
    }
}

TEST(EnsureBinary, AFullDiskEndsTheInstallWithoutAMarker) {
    if (!zel_test::FileSizeLimit::supported) GTEST_SKIP() << zel_test::FileSizeLimit::kUnsupported;
    // A file-size limit stands in for a full disk: the write fails part-way.
    const std::string body(300000, 'b');
    const std::string archive = zel_test::zip_of(
        {{.name = "small.txt", .content = "ok"}, {.name = "big.bin", .content = body}});
    for (const auto& [payload, filename] :
         {std::pair{body, std::string("tool")}, std::pair{archive, std::string("build.zip")}}) {
        zel_test::IsolatedHome home;
        BuildServer server(payload);
        std::optional<Outcome> r;
        {
            zel_test::FileSizeLimit limit(100000);
            r = run(product_for(payload, filename, "small.txt"));
        }
        ASSERT_FALSE(r->result) << filename;
        EXPECT_EQ(r->result.error(), "fs: File too large (os error 27)");
        EXPECT_FALSE(installed(zel_test::apps(), "hello", "2.1"));
    }
}

// Only the installer writes the marker, after the last file: an archive that names it (or a
// path through it) cannot make a build look complete, before or after a later entry fails.
TEST(EnsureBinary, AnArchiveCannotWriteTheMarker) {
    for (const char* forged : {".ok", ".OK", "x/../.ok", ".ok/", ".Ok/inner.txt"}) {
        SCOPED_TRACE(forged);
        const std::string failing =
            zel_test::zip_of({{.name = forged, .content = "forged"},
                              {.name = "app.exe", .content = "x"},
                              {.name = "broken.bin", .content = "damaged", .crc = 1}});
        zel_test::IsolatedHome home;
        BuildServer server(failing);
        Outcome r = run(product_for(failing, "build.zip", "app.exe"));
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error(), std::string(text::kZip) + "Invalid checksum");
        const fs::path dir = home.apps_dir() / "hello" / "2.1";
        EXPECT_TRUE(fs::exists(dir / "app.exe")) << "the entries before the failure are written";
        EXPECT_FALSE(installed(zel_test::apps(), "hello", "2.1"));
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::string name = zel_test::generic_utf8(entry.path().filename());
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            EXPECT_NE(name, ".ok");
        }
    }

    const std::string sound = zel_test::zip_of({{.name = ".ok", .content = "forged"},
                                                {.name = "sub/.ok", .content = "ordinary"},
                                                {.name = "app.exe", .content = "x"}});
    zel_test::IsolatedHome home;
    BuildServer server(sound);
    Outcome r = run(product_for(sound, "build.zip", "app.exe"));
    ASSERT_TRUE(r.result) << r.result.error();
    const fs::path dir = home.apps_dir() / "hello" / "2.1";
    EXPECT_EQ(read_file(dir / ".ok"), "") << "the installer's own marker";
    EXPECT_EQ(read_file(dir / "sub" / ".ok"), "ordinary");

    // A single-file build by the marker's name would be lost in it.
    zel_test::IsolatedHome other;
    BuildServer single("x");
    Outcome named = run(product_for("x", ".OK"));
    ASSERT_FALSE(named.result);
    EXPECT_EQ(named.result.error(), std::string(text::kUnsafePath) + ".OK");
    EXPECT_EQ(single.requests(), 0);
}

TEST(EnsureBinary, MarkerWriteFailureStillSucceedsAndNextCallInstallsAgain) {
    zel_test::IsolatedHome home;
    BuildServer server("x");
    fs::path dir = home.apps_dir() / "hello" / "2.1";
    fs::create_directories(dir);
    // A link into nowhere at the marker's name, in a folder that takes new names but gives
    // none up (append-only): the link cannot go, so the marker cannot be made.
    const fs::path nowhere = home.root() / "no" / "such" / "folder";
    if (!zel_test::make_symlink(nowhere, dir / ".ok"))
        GTEST_SKIP() << "this system does not let the test make symbolic links";
    if (zel_test::run_program({"/usr/bin/chattr", "+a", dir.string()}).status != 0)
        GTEST_SKIP() << "this user or file system cannot make a folder append-only";
    std::optional<Outcome> r;
    {
        struct Writable {
            const fs::path& dir;
            ~Writable() { (void)zel_test::run_program({"/usr/bin/chattr", "-a", dir.string()}); }
        } again{dir};
        r = run(product_for("x", "tool"));
    }
    ASSERT_TRUE(r->result) << r->result.error();
    EXPECT_FALSE(installed(zel_test::apps(), "hello", "2.1"));
    EXPECT_FALSE(fs::exists(home.root() / "no")) << "never made through the link";
    ASSERT_TRUE(run(product_for("x", "tool")).result);
    EXPECT_EQ(server.requests(), 2);
    // The link gave way to the installer's own marker.
    EXPECT_TRUE(installed(zel_test::apps(), "hello", "2.1"));
    EXPECT_EQ(fs::symlink_status(dir / ".ok").type(), fs::file_type::regular);
    EXPECT_FALSE(fs::exists(home.root() / "no"));
}

TEST(EnsureBinary, LongPathsAndCyrillicNamesInstall) {
    // Paths past the old 260-character limit of Windows, with Cyrillic in the profile folder
    // (IsolatedHome), the slug and the archive's entry names.
    const std::string deep = std::string(70, 'a') + "/" + std::string(70, 'b') + "/" +
                             std::string(70, 'c') + "/" + std::string(70, 'd') + "/";
    const std::string archive =
        zel_test::zip_of({{.name = deep + "данные.txt", .content = "deep", .flags = 0x800},
                          {.name = "программа/" + zel_test::executable_name("запуск"),
                           .content = "exe",
                           .flags = 0x800}});
    zel_test::IsolatedHome home;
    BuildServer server(archive);
    auto product =
        product_for(archive, "build.zip", "программа/" + zel_test::executable_name("запуск"));
    product.slug = "привет";
    Outcome r = run(product);
    ASSERT_TRUE(r.result) << r.result.error();
    const fs::path dir = home.apps_dir() / zel_test::path_of("привет") / "2.1";
    EXPECT_EQ(*r.result,
              dir / zel_test::path_of("программа/" + zel_test::executable_name("запуск")));
    const fs::path long_file = dir / zel_test::path_of(deep + "данные.txt");
    EXPECT_GT(zel_test::utf8(long_file).size(), 300u);
    EXPECT_EQ(read_file(long_file), "deep");
    EXPECT_EQ(server.path(), "/api/v1/products/привет/download");
    EXPECT_TRUE(installed(zel_test::apps(), "привет", "2.1"));
}

// Another program fills the disk while the build arrives: the install says that the disk is
// full, as the check before the download says it, not the system's bare text.
TEST(EnsureBinary, ADiskThatFillsDuringTheDownloadSaysSo) {
    constexpr std::size_t MiB = std::size_t{1} << 20;
    const auto not_run = zel_test::on_small_disk(8 * MiB, [&](const fs::path& disk) {
        const std::string build(4 * MiB, 'b');
        const fs::path apps = disk / "apps";
        zel_test::LoopbackServer server([&](httplib::Server& s) {
            s.Get(R"(/api/v1/products/([^/]+)/download)", [&](const httplib::Request&,
                                                              httplib::Response& res) {
                res.set_content_provider(
                    build.size(), "application/octet-stream",
                    [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (offset == MiB) {
                            // A megabyte in: the rest of the disk goes to somebody else.
                            const auto free = platform::free_space(disk);
                            if (free)
                                write_file(disk / "filler",
                                           std::string(static_cast<std::size_t>(*free), 'f'));
                        }
                        const std::size_t n = std::min<std::size_t>(MiB, build.size() - offset);
                        return sink.write(build.data() + offset, n);
                    });
            });
        });
        zel_test::ScopedEnv base("ZEL_BASE", server.base());
        const auto product = product_for(build, "tool.bin");
        auto result = ensure_binary(client(), apps, "tok", product, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::io);
        EXPECT_TRUE(zel_test::is_filled(text::kNoSpace, result.error().text))
            << result.error().text;
        // What arrived stays for the next try.
        EXPECT_FALSE(installed(apps, "hello", "2.1"));
    });
    if (not_run) GTEST_SKIP() << *not_run;
}

TEST(EnsureBinary, SlugAndVersionReachTheServiceAsTheyAre) {
    zel_test::IsolatedHome home;
    BuildServer server("tool bytes");
    auto product = product_for("tool bytes", "tool.bin");
    product.slug = "a&b#c%41";
    product.version = "2.0&debug=1#x";
    Outcome r = run(product);
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_EQ(server.path(), "/api/v1/products/a&b#c%41/download");
    EXPECT_EQ(server.version(), "2.0&debug=1#x");
    EXPECT_EQ(server.requests(), 1);
}

TEST(EnsureBinary, ServiceValuesThatWouldLeaveTheirFolderAreRefused) {
    zel_test::IsolatedHome home;
    BuildServer server("x");
    auto bad_slug = product_for("x", "tool");
    bad_slug.slug = "..";
    auto bad_version = product_for("x", "tool");
    bad_version.version = "../../escape";
    auto bad_file = product_for("x", "../../evil");
    auto bad_entry = product_for("x", "tool", "/bin/sh");
    // The drive letter stands in the second part of the path, so looking at the start of the name
    // alone would miss it.
    auto drive_file = product_for("x", "sub/z:escaped.exe");
    auto device_version = product_for("x", "tool");
    // A device name on Windows, where it cannot serve as a folder. It is refused on every system
    // the test runs on.
    device_version.version = "nul";
    for (const auto& p : {bad_slug, bad_version, bad_file, drive_file, device_version}) {
        Outcome r = run(p);
        ASSERT_FALSE(r.result);
        EXPECT_TRUE(r.result.error().text.starts_with(text::kUnsafePath)) << r.result.error();
    }
    // The five products above were refused before anything was asked of the server.
    EXPECT_EQ(server.requests(), 0);
    Outcome r = run(bad_entry);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), std::string(text::kUnsafePath) + "/bin/sh");
    EXPECT_FALSE(fs::exists(home.root() / "evil"));
    // An entrypoint through another drive is not started from there.
    Outcome drive = run(product_for("x", "tool", "bin/c:x.exe"));
    ASSERT_FALSE(drive.result);
    EXPECT_EQ(drive.result.error(), std::string(text::kUnsafePath) + "bin/c:x.exe");
}

// Run in a child process whose address space has little room left, far less than the build:
// the body goes to the disk as it arrives, so the build installs all the same.
TEST(EnsureBinary, ABuildLargerThanTheMemoryLeftInstalls) {
    ZEL_SKIP_WITHOUT_ADDRESS_SPACE_LIMIT();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static constexpr std::size_t kChunk = std::size_t{1} << 20;
    static constexpr std::uint64_t kSize = std::uint64_t{768} << 20;  // far beyond the room left
    static const std::string chunk(kChunk, 'z');
    platform::Sha256 digest;
    for (std::uint64_t done = 0; done < kSize; done += kChunk) digest.update(chunk.data(), kChunk);
    const std::string sha256 = *digest.finish_hex();
    struct Case {
        const char* what;
        bool announced;  // Content-Length given, or chunked
    } cases[] = {{"length announced", true}, {"chunked", false}};
    for (const Case& c : cases) {
        zel_test::IsolatedHome home;
        zel_test::LoopbackServer server([&](httplib::Server& s) {
            s.Get(R"(/api/v1/products/([^/]+)/download)", [&](const httplib::Request&,
                                                              httplib::Response& res) {
                auto provide = [chunked = !c.announced](std::size_t offset,
                                                        httplib::DataSink& sink) {
                    const auto n =
                        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, kSize - offset));
                    if (!sink.write(chunk.data(), n)) return false;
                    if (chunked && offset + n == kSize) sink.done();
                    return true;
                };
                if (c.announced)
                    res.set_content_provider(
                        kSize, "application/octet-stream",
                        [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                            return provide(offset, sink);
                        });
                else
                    res.set_chunked_content_provider("application/octet-stream", provide);
            });
        });
        zel_test::ScopedEnv base("ZEL_BASE", server.base());
        Entitlement product = product_for("", "tool.bin");
        product.latest->size = static_cast<std::int64_t>(kSize);
        product.latest->sha256 = sha256;
        EXPECT_EXIT(
            {
                zel_test::AddressSpaceLimit limit(std::size_t{192} << 20);
                Outcome r = run(product);
                // Checked here: the child process has a home of its own.
                std::error_code ec;
                const fs::path file = home.apps_dir() / "hello" / "2.1" / "tool.bin";
                const bool whole = r.result && fs::file_size(file, ec) == kSize &&
                                   installed(zel_test::apps(), "hello", "2.1") &&
                                   // the download is gone once installed
                                   left_in_product_folder(home) == kInstalledOnly;
                std::fprintf(stderr, "%s\n",
                             !r.result ? r.result.error().text.c_str()
                             : whole   ? "installed"
                                       : "installed, but not as expected");
                std::fflush(stderr);
                std::_Exit(whole ? 0 : 1);
            },
            testing::ExitedWithCode(0), testing::HasSubstr("installed"))
            << c.what;
    }
}

}  // namespace
}  // namespace zel_launcher::net
