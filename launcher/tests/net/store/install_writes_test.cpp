// What the install and the repair write into a version folder that already holds things: links
// to files and folders outside, second names of outside files, a link at the marker's name,
// pipes and folders at the entries' places, a link in the version folder's place, an entry
// point that is a link. Whatever stands there, nothing outside the products folder changes, and
// the result is either the build's own bytes, marked and checked fine, or a clear failure with
// nothing marked.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "net/core/texts.hpp"
#include "net/store/digest.hpp"
#include "net/store/disk_use.hpp"
#include "net/store/file_list.hpp"
#include "net/store/install.hpp"
#include "net/store/product_store.hpp"
#include "net/store/repair.hpp"
#include "net/store/verify.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

namespace fs = std::filesystem;
using zel_test::read_file;
using zel_test::write_file;

class BuildServer {
  public:
    explicit BuildServer(std::string body)
        : body_(std::move(body)),
          server_([this](httplib::Server& s) {
              s.Get(R"(/api/v1/products/([^/]+)/download)",
                    [this](const httplib::Request&, httplib::Response& res) {
                        res.set_content(body_, "application/octet-stream");
                    });
          }),
          base_("ZEL_BASE", server_.base()) {}

  private:
    std::string body_;
    zel_test::LoopbackServer server_;
    zel_test::ScopedEnv base_;
};

// Past the size of one written piece, so that the stored one is copied straight from the
// download file and the Zstandard one is decoded into a staged file and moved into place: each
// way of writing a file is met.
constexpr std::size_t kLarge = (std::size_t{8} << 20) + 4096;

std::string pattern(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7 + i / 4099) % 61);
    return s;
}

const std::map<std::string, std::string>& build_files() {
    static const std::map<std::string, std::string> files = {
        {"bin/app", "#!/bin/sh\necho app\n"},    {"data/a.pak", pattern(300 * 1024, 'a')},
        {"data/b.pak", "stored bytes"},          {"data/big.bin", pattern(kLarge, 'B')},
        {"data/huge.zst", pattern(kLarge, 'H')}, {"readme.txt", "the build's readme"},
    };
    return files;
}

const std::string& build_archive() {
    static const std::string zip = [] {
        std::vector<zel_tools::ZipEntry> entries;
        for (const auto& [name, content] : build_files()) {
            const std::uint16_t method = name == "data/a.pak"      ? zel_tools::kDeflate
                                         : name == "data/huge.zst" ? zel_tools::kZstd
                                                                   : zel_tools::kStored;
            entries.push_back({.name = name, .content = content, .method = method});
        }
        return zel_test::zip_of(entries);
    }();
    return zip;
}

Entitlement product() {
    const std::string& body = build_archive();
    return Entitlement{
        .slug = "hello",
        .name = "Hello",
        .version = "2.1",
        .entrypoint = "bin/app",
        .latest = Latest{"build.zip", static_cast<std::int64_t>(body.size()), sha256_hex(body)}};
}

// Every entry below dir, links as links: a file by its digest, a folder by "/", a link by
// where it points, anything else by its kind.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = zel_test::generic_utf8(it->path().lexically_relative(dir));
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status))
            entries[name] = "-> " + zel_test::generic_utf8(fs::read_symlink(it->path()));
        else if (fs::is_regular_file(status))
            entries[name] = "sha256 " + sha256_hex(read_file(it->path()));
        else if (fs::is_directory(status))
            entries[name] = "/";
        else
            entries[name] = "(other)";
    }
    return entries;
}

class Tampered : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ensure_binary(client(), home.apps_dir(), "tok", product(), {}));
        ASSERT_TRUE(installed(home.apps_dir(), "hello", "2.1"));
        // What the user keeps outside the products folder, where links in the build may lead.
        fs::create_directories(outside() / "docs");
        fs::create_directories(outside() / "tools");
        write_file(outside() / "notes.txt", "the user's notes");
        write_file(outside() / "marker.txt", "not a marker");
        write_file(outside() / "docs" / "mine.txt", "the user's document");
        write_file(outside() / "docs" / "b.pak", "the user's b.pak");
        write_file(outside() / "tools" / "app", "#!/bin/sh\necho not the build\n");
        fs::create_directories(outside() / "empty");
    }

    fs::path dir() const { return home.apps_dir() / "hello" / "2.1"; }
    fs::path outside() const { return home.root() / "outside"; }
    Result<FileCheck> check() const { return check_files(home.apps_dir(), "hello", "2.1"); }

    // The build's files are its own bytes, each a plain file of its own, marked and checked.
    void expect_the_build() const {
        for (const auto& [name, content] : build_files()) {
            SCOPED_TRACE(name);
            EXPECT_EQ(fs::symlink_status(dir() / name).type(), fs::file_type::regular);
            EXPECT_EQ(fs::hard_link_count(dir() / name), 1u);
            EXPECT_EQ(read_file(dir() / name), content);
        }
        EXPECT_EQ(fs::symlink_status(dir() / "data").type(), fs::file_type::directory);
        EXPECT_EQ(fs::symlink_status(dir() / "bin").type(), fs::file_type::directory);
        EXPECT_TRUE(installed(home.apps_dir(), "hello", "2.1"));
        auto checked = check();
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_EQ(checked->verdict, FileCheck::Verdict::fine);
    }

    zel_test::IsolatedHome home;
    BuildServer server{build_archive()};
};

// What stands where the build writes.
struct Harm {
    const char* what;
    // Puts it in place below dir, pointing at `outside`; false when this system cannot.
    std::function<bool(const fs::path& dir, const fs::path& outside, bool installing)> make;
    std::vector<std::string> pipes;  // relative to dir
    // Not mended: a folder of the user's stands where a file goes.
    std::optional<std::string> folder_left;
};

bool replace_with_link(const fs::path& at, const fs::path& target) {
    fs::remove_all(at);
    return zel_test::make_symlink(target, at);
}

bool replace_with_hard_link(const fs::path& at, const fs::path& target) {
    fs::remove_all(at);
    std::error_code ec;
    fs::create_hard_link(target, at, ec);
    return !ec;
}

const std::vector<Harm>& harms() {
    static const std::vector<Harm> all = {
        {"links to files outside, at files written each way",
         [](const fs::path& d, const fs::path& out, bool) {
             return replace_with_link(d / "data/b.pak", out / "notes.txt") &&
                    replace_with_link(d / "data/big.bin", out / "notes.txt") &&
                    replace_with_link(d / "data/huge.zst", out / "docs/mine.txt") &&
                    replace_with_link(d / "readme.txt", out / "gone.txt");  // dangling
         },
         {},
         {}},
        {"second names of files outside",
         [](const fs::path& d, const fs::path& out, bool) {
             return replace_with_hard_link(d / "data/b.pak", out / "notes.txt") &&
                    replace_with_hard_link(d / "data/big.bin", out / "docs/mine.txt") &&
                    replace_with_hard_link(d / "data/huge.zst", out / "docs/b.pak");
         },
         {},
         {}},
        {"a folder link in place of a folder of the build",
         [](const fs::path& d, const fs::path& out, bool) {
             return replace_with_link(d / "data", out / "docs");
         },
         {},
         {}},
        {"a folder link in place of the entry point's folder",
         [](const fs::path& d, const fs::path& out, bool) {
             return replace_with_link(d / "bin", out / "tools");
         },
         {},
         {}},
        {"a link at the marker's name",
         [](const fs::path& d, const fs::path& out, bool installing) {
             // Installing, a link to nothing (one to a file would count as installed).
             return replace_with_link(
                 d / ".ok", installing ? out / "made-through-the-marker" : out / "marker.txt");
         },
         {},
         {}},
        {"pipes at files' places",
         [](const fs::path& d, const fs::path&, bool) {
             fs::remove(d / "readme.txt");
             fs::remove(d / "data/big.bin");
             return zel_test::make_fifo(d / "readme.txt") &&
                    zel_test::make_fifo(d / "data/big.bin");
         },
         {"readme.txt", "data/big.bin"},
         {}},
        {"a folder at a file's place",
         [](const fs::path& d, const fs::path&, bool) {
             fs::remove(d / "readme.txt");
             fs::create_directories(d / "readme.txt");
             write_file(d / "readme.txt" / "inside.txt", "the user's");
             return true;
         },
         {},
         "readme.txt"},
    };
    return all;
}

enum class Mend { install, whole_repair, partial_repair };

TEST_F(Tampered, NothingOutsideIsWrittenAndTheBuildIsWhole) {
    const std::pair<Mend, const char*> mends[] = {
        {Mend::install, "an install into the folder, its marker gone"},
        {Mend::whole_repair, "a whole repair (no list)"},
        {Mend::partial_repair, "a repair of what the check finds"},
    };
    const fs::path pristine = home.root() / "pristine";
    fs::copy(dir(), pristine, fs::copy_options::recursive);
    const fs::path list = file_list_in(dir().parent_path(), "2.1");
    const std::string kept_list = read_file(list);
    for (const auto& [mend, mend_name] : mends) {
        for (const Harm& harm : harms()) {
            SCOPED_TRACE(std::string(mend_name) + ": " + harm.what);
            fs::remove_all(dir());
            fs::copy(pristine, dir(), fs::copy_options::recursive);
            write_file(list, kept_list);
            if (mend == Mend::install) fs::remove(dir() / kInstalledMarker);
            if (mend == Mend::whole_repair) fs::remove(list);
            if (!harm.make(dir(), outside(), mend == Mend::install)) {
                std::printf("skipped (this system cannot make it): %s\n", harm.what);
                continue;
            }
            const auto before = snapshot(outside());
            std::vector<fs::path> pipes;
            for (const std::string& p : harm.pipes) pipes.push_back(dir() / p);

            std::optional<Result<std::string>> outcome;
            ASSERT_TRUE(zel_test::ends_in_time(
                [&] {
                    if (mend == Mend::install) {
                        auto r = ensure_binary(client(), home.apps_dir(), "tok", product(), {});
                        outcome = r ? Result<std::string>(zel_test::utf8(*r))
                                    : std::unexpected(r.error());
                    } else {
                        auto r = repair_build(client(), home.apps_dir(), "tok", product(), {});
                        outcome = r ? Result<std::string>(std::to_string(r->rewritten))
                                    : std::unexpected(r.error());
                    }
                },
                pipes))
                << "a pipe was opened";

            EXPECT_EQ(snapshot(outside()), before) << "something outside was written";
            EXPECT_FALSE(fs::exists(outside() / "made-through-the-marker"));
            if (harm.folder_left) {
                ASSERT_FALSE(*outcome);
                EXPECT_EQ(
                    outcome->error(),
                    std::string(text::kFs) + zel_test::os_text(zel_test::os_code::is_a_directory));
                EXPECT_EQ(read_file(dir() / *harm.folder_left / "inside.txt"), "the user's");
                EXPECT_FALSE(installed(home.apps_dir(), "hello", "2.1"));
                continue;
            }
            ASSERT_TRUE(*outcome) << outcome->error();
            if (mend != Mend::install &&
                std::string_view(harm.what) == "a link at the marker's name") {
                // Every file is fine, by the list or by the build's own entries: none is
                // written; the marker is made anew all the same.
                EXPECT_EQ(**outcome, "0");
            } else if (mend != Mend::install) {
                EXPECT_NE(**outcome, "0");
            }
            expect_the_build();
            // Written by the install or the whole repair, the marker is a file of its own; a
            // repair that found every file fine leaves the version as it is.
            if (mend != Mend::partial_repair) {
                EXPECT_EQ(fs::symlink_status(dir() / kInstalledMarker).type(),
                          fs::file_type::regular);
            }
        }
    }
}

TEST_F(Tampered, AVersionFolderThatIsALinkIsNotOursAndIsReplacedByARealOne) {
    // The build's files, marked, elsewhere; the version's place holds a link to them.
    fs::rename(dir(), outside() / "elsewhere");
    if (!zel_test::make_symlink(outside() / "elsewhere", dir()))
        GTEST_SKIP() << "this system does not let the test make symbolic links";
    const auto before = snapshot(outside());

    EXPECT_FALSE(is_version_folder(home.apps_dir(), "hello", "2.1"));
    EXPECT_FALSE(installed(home.apps_dir(), "hello", "2.1"));
    const ProductOnDisk use = disk_use(home.apps_dir(), "hello");
    EXPECT_TRUE(use.versions.empty()) << "not counted as a version";
    auto checked = check();
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->verdict, FileCheck::Verdict::uncheckable) << "nothing read through it";
    auto repaired = repair_build(client(), home.apps_dir(), "tok", product(), {});
    ASSERT_FALSE(repaired);
    EXPECT_EQ(repaired.error(), text::kNotInstalled);

    auto exe = ensure_binary(client(), home.apps_dir(), "tok", product(), {});
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_EQ(*exe, dir() / "bin/app");
    EXPECT_EQ(snapshot(outside()), before);
    EXPECT_EQ(fs::symlink_status(dir()).type(), fs::file_type::directory);
    EXPECT_TRUE(is_version_folder(home.apps_dir(), "hello", "2.1"));
    expect_the_build();
    ASSERT_EQ(disk_use(home.apps_dir(), "hello").versions.size(), 1u);
}

TEST_F(Tampered, AProductFolderThatIsALinkIsReplacedByARealOne) {
    fs::rename(dir().parent_path(), outside() / "product");
    if (!zel_test::make_symlink(outside() / "product", dir().parent_path()))
        GTEST_SKIP() << "this system does not let the test make symbolic links";
    const auto before = snapshot(outside());
    EXPECT_FALSE(installed(home.apps_dir(), "hello", "2.1"));
    ASSERT_TRUE(ensure_binary(client(), home.apps_dir(), "tok", product(), {}));
    EXPECT_EQ(snapshot(outside()), before);
    EXPECT_EQ(fs::symlink_status(dir().parent_path()).type(), fs::file_type::directory);
    expect_the_build();
}

TEST_F(Tampered, AnEntryPointThatIsALinkIsNeitherStartedNorMadeExecutable) {
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(outside() / "tools" / "app", mode);
    const std::pair<const char*, std::function<bool()>> cases[] = {
        {"the entry point a link to a file outside",
         [&] { return replace_with_link(dir() / "bin/app", outside() / "tools/app"); }},
        {"its folder a link to a folder outside",
         [&] { return replace_with_link(dir() / "bin", outside() / "tools"); }},
    };
    const fs::path pristine = home.root() / "pristine";
    fs::copy(dir(), pristine, fs::copy_options::recursive);
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        fs::remove_all(dir());
        fs::copy(pristine, dir(), fs::copy_options::recursive);
        if (!make()) GTEST_SKIP() << "this system does not let the test make symbolic links";
        auto ready = ensure_build(client(), home.apps_dir(), "tok", product(), {});
        ASSERT_FALSE(ready);
        EXPECT_EQ(ready.error(), std::string(text::kExecutableNotFound) + "bin/app");
        EXPECT_EQ(fs::status(outside() / "tools/app").permissions() & fs::perms::all, mode);
        // The check names it, and the repair puts the build's own file back.
        auto checked = check();
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->verdict, FileCheck::Verdict::damaged);
        ASSERT_TRUE(repair_build(client(), home.apps_dir(), "tok", product(), {}));
        EXPECT_EQ(fs::status(outside() / "tools/app").permissions() & fs::perms::all, mode);
        EXPECT_EQ(read_file(outside() / "tools/app"), "#!/bin/sh\necho not the build\n");
        expect_the_build();
        EXPECT_TRUE(ensure_build(client(), home.apps_dir(), "tok", product(), {}));
    }
}

// A program holds a file of the build open (the product itself, a virus scanner) while a
// repair makes it anew. Windows keeps the name while it is held: the repair fails with the
// system's text after a while and marks nothing, and mends it once it is let go. Linux takes
// the name away at once, and the holder goes on reading the file it opened.
TEST_F(Tampered, AFileHeldOpenIsMendedOnceLetGo) {
    const std::string damaged(build_files().at("readme.txt").size(), '#');
    write_file(dir() / "readme.txt", damaged);
    {
        std::ifstream held(dir() / "readme.txt", std::ios::binary);
        ASSERT_TRUE(held);
        auto repaired = repair_build(client(), home.apps_dir(), "tok", product(), {});
        if (zel_test::kOnWindows) {
            ASSERT_FALSE(repaired);
            EXPECT_TRUE(repaired.error().text.starts_with(text::kFs)) << repaired.error();
            EXPECT_FALSE(installed(home.apps_dir(), "hello", "2.1"));
        } else {
            ASSERT_TRUE(repaired) << repaired.error();
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), {}), damaged);
        }
    }
    if (zel_test::kOnWindows) {
        // Not marked installed: the next start installs the build into the folder again.
        ASSERT_TRUE(ensure_binary(client(), home.apps_dir(), "tok", product(), {}));
    }
    expect_the_build();
}

}  // namespace
}  // namespace zel_launcher::net
