// Files made anew and folders made on a way below a root: whatever stands at a name (a link to a
// file or folder outside, a second name of an outside file, a link to nothing, a pipe, a
// folder, a plain file) is never written through, opened or followed.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/test_support.hpp"

namespace zel_launcher::platform {
namespace {

namespace fs = std::filesystem;
using zel_test::read_file;

// A view, not a copy: the string must outlive the span. In `bytes("new")` the temporary string
// lives to the end of the full expression, which covers the call it is passed to.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// What stands at a name before it is written; `make` is false where this system cannot make it.
struct Standing {
    const char* what;
    std::function<bool(const fs::path& at, const fs::path& outside)> make;
    // Set where opening the name can block: a pipe opened for one end waits for the other. The
    // tests then hand its path to ends_in_time.
    bool pipe = false;
};

// Built on the first call and kept for the whole run, so the reference stays valid. Each `make`
// expects `at` to be free and the outside folder to be filled by SetUp. The "nothing" entry does
// no work but returns true, so the ordinary case runs through the same loops.
const std::vector<Standing>& standing() {
    static const std::vector<Standing> all = {
        {"nothing", [](const fs::path&, const fs::path&) { return true; }},
        {"a plain file",
         [](const fs::path& at, const fs::path&) {
             zel_test::write_file(at, "old content, longer than the new");
             return true;
         }},
        {"a link to a file outside",
         [](const fs::path& at, const fs::path& out) {
             return zel_test::make_symlink(out / "notes.txt", at);
         }},
        {"a link to nothing",
         [](const fs::path& at, const fs::path& out) {
             // The target does not exist, so a writer that opened the link to create a file would
             // make it outside; expect_outside_untouched looks for that name.
             return zel_test::make_symlink(out / "made-through-a-link", at);
         }},
        {"a link to a folder outside",
         [](const fs::path& at, const fs::path& out) {
             return zel_test::make_symlink(out / "docs", at);
         }},
        {"a second name of a file outside",
         [](const fs::path& at, const fs::path& out) {
             // The overload with an error code does not throw for a file system without hard
             // links; the case is then skipped.
             std::error_code ec;
             fs::create_hard_link(out / "notes.txt", at, ec);
             return !ec;
         }},
        {"a pipe", [](const fs::path& at, const fs::path&) { return zel_test::make_fifo(at); },
         true},
    };
    return all;
}

// Gives each test a `root`, where names are made, and a sibling `outside`, which links in `root`
// can lead to and which has to stay as SetUp filled it. GoogleTest builds a new fixture object for
// each test, so nothing carries over between them.
class Names : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(outside() / "docs");
        zel_test::write_file(outside() / "notes.txt", "the user's notes");
        zel_test::write_file(outside() / "docs" / "mine.txt", "the user's document");
        fs::create_directories(root());
    }
    fs::path root() const { return dir.path() / "root"; }
    fs::path outside() const { return dir.path() / "outside"; }
    // The outside folder as it must stay.
    void expect_outside_untouched() const {
        EXPECT_EQ(read_file(outside() / "notes.txt"), "the user's notes");
        EXPECT_EQ(read_file(outside() / "docs" / "mine.txt"), "the user's document");
        EXPECT_FALSE(fs::exists(outside() / "made-through-a-link"));
        // Counts whatever is not a folder: notes.txt and docs/mine.txt make 2. A file that strayed
        // to any depth below `outside`, under any name, raises the count and fails the check.
        std::size_t entries = 0;
        for (const auto& e : fs::recursive_directory_iterator(outside()))
            entries += !e.is_directory();
        EXPECT_EQ(entries, 2u);
    }

    zel_test::TempDir dir;
};

TEST_F(Names, AFileIsMadeAnewWhateverStoodAtItsName) {
    for (const Standing& s : standing()) {
        SCOPED_TRACE(s.what);
        const fs::path at = root() / "file.bin";
        // Clears what the previous case left. remove_all deletes a symbolic link itself and not
        // its target, so the outside folder survives this.
        fs::remove_all(at);
        if (!s.make(at, outside())) continue;  // not on this system
        const std::vector<fs::path> pipes = s.pipe ? std::vector{at} : std::vector<fs::path>{};
        // Both ways of writing: whole, and piece by piece.
        for (const bool whole : {true, false}) {
            bool written = false;
            // A writer that opened the pipe could wait forever for a reader; running it under
            // ends_in_time turns that into a failed test instead of a hung one.
            ASSERT_TRUE(zel_test::ends_in_time(
                [&] {
                    if (whole) {
                        written = platform::write_file(at, bytes("new"), 1, {}).has_value();
                    } else {
                        auto out = OutFile::create_new(at);
                        // Success needs all three steps, the close included. The && stops at the
                        // first failure, so `out` is not used when it holds an error.
                        written = out && out->write(bytes("new")) && out->close();
                    }
                },
                pipes))
                << "the pipe was opened";
            ASSERT_TRUE(written);
            // symlink_status does not follow links; status would report a regular file for a link
            // to one and hide that the link survived.
            EXPECT_EQ(fs::symlink_status(at).type(), fs::file_type::regular);
            // A file of its own has one name. Had the second name been written through, the count
            // would still be 2 and the outside notes would have changed.
            EXPECT_EQ(fs::hard_link_count(at), 1u);
            // Also shows that no old bytes remain: writing three bytes over the start of the plain
            // file would give "new content, longer than the new".
            EXPECT_EQ(read_file(at), "new");
        }
        expect_outside_untouched();
    }
}

TEST_F(Names, AFolderAtAFilesNameStaysAndIsTheError) {
    const fs::path at = root() / "file.bin";
    fs::create_directories(at);
    zel_test::write_file(at / "inside.txt", "kept");
    // A folder is not replaced as a link or a file is, since that would delete what it holds. Both
    // ways of writing must give the same error text.
    auto whole = platform::write_file(at, bytes("new"), 1, {});
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), zel_test::os_text(zel_test::os_code::is_a_directory));
    auto pieces = OutFile::create_new(at);
    ASSERT_FALSE(pieces);
    EXPECT_EQ(pieces.error(), zel_test::os_text(zel_test::os_code::is_a_directory));
    EXPECT_EQ(read_file(at / "inside.txt"), "kept");
}

TEST_F(Names, FoldersBelowARootAreRealOnesWhateverStoodOnTheWay) {
    for (const Standing& s : standing()) {
        // `what` is a const char*, so the string_view makes this compare characters and not
        // pointers. A second name of a file is itself a regular file, hence both are left out.
        if (std::string_view(s.what) == "a plain file" ||
            std::string_view(s.what) == "a second name of a file outside")
            continue;  // files stay: below
        for (const char* where : {"a", "a/b"}) {
            SCOPED_TRACE(std::string(s.what) + " at " + where);
            fs::remove_all(root() / "a");
            // For the deeper place a real `a` has to exist first, or there would be nowhere to put
            // `b`.
            if (std::string_view(where) == "a/b") fs::create_directories(root() / "a");
            const fs::path at = root() / where;
            if (!s.make(at, outside())) continue;
            const std::vector<fs::path> pipes = s.pipe ? std::vector{at} : std::vector<fs::path>{};
            bool made = false;
            ASSERT_TRUE(zel_test::ends_in_time(
                [&] { made = create_folders_below(root(), root() / "a" / "b" / "c").has_value(); },
                pipes))
                << "the pipe was opened";
            ASSERT_TRUE(made);
            // Every level is checked by itself: symlink_status looks through links in the earlier
            // parts of a path, so `a/b/c` would pass as a folder even if `a` were still a link to
            // `docs`.
            for (const fs::path& folder : {root() / "a", root() / "a/b", root() / "a/b/c"})
                EXPECT_EQ(fs::symlink_status(folder).type(), fs::file_type::directory) << folder;
            // If any level led outside, this file would land there and the count of 2 would become
            // 3.
            zel_test::write_file(root() / "a/b/c/new.txt", "below");
            expect_outside_untouched();
        }
    }
}

TEST_F(Names, FoldersOnTheWayKeepWhatTheyHoldAndAPlainFileIsTheError) {
    fs::create_directories(root() / "a");
    zel_test::write_file(root() / "a/kept.txt", "kept");
    ASSERT_TRUE(create_folders_below(root(), root() / "a" / "b"));
    EXPECT_EQ(read_file(root() / "a/kept.txt"), "kept");
    ASSERT_TRUE(create_folders_below(root(), root())) << "the root itself: nothing to make";

    zel_test::write_file(root() / "a/file", "a file of the user's");
    // The file stands once as the last part of the path and once in the middle; both give
    // already_exists.
    for (const fs::path& folder : {root() / "a/file", root() / "a/file/deeper"}) {
        auto made = create_folders_below(root(), folder);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), zel_test::os_text(zel_test::os_code::already_exists));
    }
    EXPECT_EQ(read_file(root() / "a/file"), "a file of the user's");

    // Nothing is made for a folder that does not lie below the root.
    EXPECT_FALSE(create_folders_below(root(), outside() / "new"));
    EXPECT_FALSE(fs::exists(outside() / "new"));
}

TEST_F(Names, TheRootItselfMayBeALink) {
    // The products folder may be a link of the user's: followed, unlike what lies below it.
    const fs::path linked = dir.path() / "linked-root";
    if (!zel_test::make_symlink(root(), linked))
        GTEST_SKIP() << "this system does not let the test make symbolic links";
    ASSERT_TRUE(create_folders_below(linked, linked / "a"));
    // Looked up through the real root: the folder made by way of the link lies in its target, and
    // the link has not been replaced by a folder.
    EXPECT_EQ(fs::symlink_status(root() / "a").type(), fs::file_type::directory);
    EXPECT_EQ(fs::symlink_status(linked).type(), fs::file_type::symlink);
}

}  // namespace
}  // namespace zel_launcher::platform
