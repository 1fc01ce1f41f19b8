/*
 * Checks how product records are written, refreshed from a list of products and read back for one
 * account. The tests stage builds as files plus a marker in a temporary products folder, write
 * records through keep_product_record, refresh_product_records or as raw text, and then ask
 * kept_products what it shows. A record counts only together with an installed build, so a test
 * has to stage the build before it can expect the product back. Links, folders in the record's
 * place, a held install lock and damaged text are staged to show when a record must be left alone
 * or skipped.
 */
#include "net/store/product_record.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "net/service/wire.hpp"
#include "net/store/digest.hpp"
#include "net/store/install.hpp"
#include "net/store/product_store.hpp"
#include "platform/disk.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

namespace fs = std::filesystem;

// The signed-in account whose products the records keep.
constexpr const char* kAccount = "a@zel.local";
using zel_test::read_file;
using zel_test::write_file;

// The record as it reads back: the product with its build's file name, nothing else of it.
Entitlement kept_form(Entitlement product) {
    // The size becomes 0 and the hash empty, because the record does not bring them back:
    // {"tool.bin", 10, "00"} is expected as {"tool.bin", 0, ""}. A product without a build is left
    // as it is.
    if (product.latest) product.latest = Latest{product.latest->filename, 0, {}};
    return product;
}

// Builds a list entry. The size 10 and the hash "00" match no real file; the tests that use this
// helper download nothing, and kept_form drops both before comparing.
Entitlement product(std::string slug, std::string name, std::optional<std::string> version,
                    std::string filename = "tool.bin", std::string entrypoint = "") {
    return Entitlement{std::move(slug), std::move(name), std::move(version), std::move(entrypoint),
                       Latest{std::move(filename), 10, "00"}};
}

// A build as the installer leaves it: the files and the marker, and no record (as launchers
// before the records left it).
void install_by_hand(const fs::path& apps, const std::string& slug, const std::string& version,
                     const std::string& file = "tool.bin") {
    // The files lie in a folder per version, so one product can have several builds side by side.
    const fs::path dir = product_dir(apps, slug, version);
    fs::create_directories(dir);
    write_file(dir / zel_test::path_of(file), "binary");
    // An empty marker is enough: its presence makes the build installed, not its content.
    write_file(dir / ".ok", "");
}

// The record lies in the product's folder, beside the version folders and not inside one, so a
// product has one record whatever the number of its builds.
fs::path record_of(const fs::path& apps, const std::string& slug) {
    return product_record_in(apps / zel_test::path_of(slug));
}

TEST(ProductRecord, AnInstallKeepsTheRecordAndTheBuildStartsFromItWithoutARequest) {
    zel_test::IsolatedHome home;
    const std::string body = "the tool";
    // Atomic because the server's handler counts on another thread than the one the test reads
    // from.
    std::atomic<int> downloads{0};
    zel_test::LoopbackServer server([&](httplib::Server& s) {
        // The pattern accepts a download of whichever product is asked for, so a request for a
        // wrong slug would be counted too.
        s.Get(R"(/api/v1/products/.*/download)",
              [&](const httplib::Request&, httplib::Response& res) {
                  ++downloads;
                  res.set_content(body, "application/octet-stream");
              });
    });
    // Set before client() is used below, so that the download goes to the loopback server.
    zel_test::ScopedEnv base("ZEL_BASE", server.base());
    // The name holds Cyrillic letters, quotes and a backslash, which the record's JSON has to
    // escape and give back unchanged. The size and the hash are those of the body the server
    // sends, so the download passes as the announced build.
    const Entitlement announced{
        "hello", "Привет, \"мир\" \\", "2.1", "",
        Latest{"tool.bin", static_cast<std::int64_t>(body.size()), sha256_hex(body)}};
    auto exe = ensure_binary(client(), home.apps_dir(), "tok", announced, {});
    ASSERT_TRUE(exe) << exe.error().text;
    // The baseline for the end of the test: one download for the first start, and still one after
    // the second.
    ASSERT_EQ(downloads.load(), 1);
    // The install keeps the record; whose product it is the signed-in caller tells, as the
    // window and the smoke run do once the build is ready.
    EXPECT_TRUE(kept_products(home.apps_dir(), kAccount).empty());
    // Written again, now with the account. Without this the product would stay hidden, as the
    // check above shows for a record that no account was given for.
    keep_product_record(home.apps_dir() / "hello", announced, kAccount);
    EXPECT_TRUE(kept_products(home.apps_dir(), "b@zel.local").empty()) << "another account's";

    const std::vector<Entitlement> kept = kept_products(home.apps_dir(), kAccount);
    // An ASSERT, because kept[0] is used next and must exist.
    ASSERT_EQ(kept, std::vector<Entitlement>{kept_form(announced)});
    // What the kept record names is installed: started as it is, with no request and no text.
    std::vector<std::string> texts;
    // kept[0] has size 0 and no hash, so it could not describe a download. The start has to
    // succeed from the installed build alone.
    auto again = ensure_binary(client(), home.apps_dir(), "tok", kept[0],
                               [&](const std::string& t) { texts.push_back(t); });
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(*again, *exe);
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(downloads.load(), 1);
}

// A refresh goes through the list and touches the products whose announced version is installed
// here. The second and third refresh run over the records the first one left, so the order of the
// steps matters.
TEST(ProductRecord, AListKeepsTheRecordsOfInstalledBuildsOnly) {
    zel_test::TempDir temp;
    const fs::path apps = temp.path();
    install_by_hand(apps, "hello", "2.1");
    install_by_hand(apps, "plain", "1.0.0");
    fs::create_directories(product_dir(apps, "partial", "1"));  // no marker: not installed

    // "plain" announces no version, which stands for 1.0.0, the folder staged above; that is why
    // it gets a record. "partial" has a folder but no marker, and "absent" has nothing on the
    // disk.
    refresh_product_records(
        apps,
        {product("hello", "Hello", "2.1"), product("plain", "Plain", std::nullopt),
         product("partial", "Partial", "1"), product("absent", "Absent", "1")},
        kAccount);
    // The missing version is kept as missing and not written out as "1.0.0".
    EXPECT_EQ(kept_products(apps, kAccount),
              (std::vector<Entitlement>{kept_form(product("hello", "Hello", "2.1")),
                                        kept_form(product("plain", "Plain", std::nullopt))}));
    EXPECT_FALSE(fs::exists(record_of(apps, "partial")));
    // A refresh must not create a folder for a product that is merely listed.
    EXPECT_FALSE(fs::exists(apps / "absent"));

    // A new name is kept; a newer version that is not installed yet leaves the record of the
    // build that is.
    refresh_product_records(apps,
                            {product("hello", "Hello 2", "2.1", "tool.bin", "tool.bin"),
                             product("plain", "Plain", "3.0")},
                            kAccount);
    // "hello" takes the new name and entrypoint, as 2.1 is still the installed version. "plain"
    // keeps its whole old record, since 3.0 is not on the disk and a record naming it would hide
    // the build that is.
    EXPECT_EQ(kept_products(apps, kAccount),
              (std::vector<Entitlement>{
                  kept_form(product("hello", "Hello 2", "2.1", "tool.bin", "tool.bin")),
                  kept_form(product("plain", "Plain", std::nullopt))}));

    // A product without a build in the list keeps the record it has.
    Entitlement no_build = product("hello", "Hello 3", "2.1");
    // Without latest there is no file name to record, so overwriting would lose the one that is
    // kept.
    no_build.latest.reset();
    refresh_product_records(apps, {no_build}, kAccount);
    ASSERT_EQ(kept_products(apps, kAccount).size(), 2u);
    // Index 0 is this product because "Hello 2" sorts before "Plain". The name "Hello 3" did not
    // get in.
    EXPECT_EQ(kept_products(apps, kAccount)[0].name, "Hello 2");
}

// The refresh takes the product's lock or passes the product by; it neither waits nor reports. The
// same list is given twice, so the lock is the one difference between the two outcomes.
TEST(ProductRecord, AProductWhoseInstallRunsIsLeftToThatInstall) {
    zel_test::TempDir temp;
    const fs::path apps = temp.path();
    install_by_hand(apps, "hello", "2.1");
    {
        auto held = platform::FileLock::try_lock(lock_in(apps / "hello"));
        // Two checks: held says that the attempt itself did not fail, *held that the lock was
        // obtained.
        ASSERT_TRUE(held && *held);
        refresh_product_records(apps, {product("hello", "Hello", "2.1")}, kAccount);
        EXPECT_FALSE(fs::exists(record_of(apps, "hello")));
    }
    // The lock ended with the block above, so this refresh may write.
    refresh_product_records(apps, {product("hello", "Hello", "2.1")}, kAccount);
    EXPECT_EQ(kept_products(apps, kAccount).size(), 1u);
}

TEST(ProductRecord, TheRecordIsNeverWrittenThroughALinkOrOverAFolder) {
    zel_test::TempDir temp;
    // One level below the temporary folder, so that a file can be placed outside the products
    // folder and still be removed with the test.
    const fs::path apps = temp.path() / "apps";
    install_by_hand(apps, "hello", "2.1");
    const fs::path record = record_of(apps, "hello");
    // The name the record is written under first. It is staged as a link below, because a write
    // could be led astray there as well as at the final name.
    fs::path temp_record = record;
    temp_record += ".tmp";

    // A folder in the record's place stays, and the write fails silently.
    fs::create_directories(record / "inside");
    keep_product_record(apps / "hello", product("hello", "Hello", "2.1"), kAccount);
    EXPECT_TRUE(fs::is_directory(record / "inside"));
    // The failed write must take its temporary file with it.
    EXPECT_FALSE(fs::exists(temp_record));
    EXPECT_TRUE(kept_products(apps, kAccount).empty());
    // Clears the path for the links, which could not be made where a folder stands.
    fs::remove_all(record);

    const fs::path outside = temp.path() / "outside.txt";
    write_file(outside, "untouched");
    for (const fs::path& link : {record, temp_record}) {
        SCOPED_TRACE(zel_test::utf8(link.filename()));
        // Removes what the round before left, a link or a written record. fs::remove takes a link
        // itself and not its target, and a path that does not exist is no error.
        fs::remove(record);
        fs::remove(temp_record);
        if (!zel_test::make_symlink(outside, link)) GTEST_SKIP() << "no symbolic links here";
        keep_product_record(apps / "hello", product("hello", "Hello", "2.1"), kAccount);
        EXPECT_EQ(read_file(outside), "untouched");
        // Asked of the entry itself and not of a link's target: a link in the record's place has
        // to be replaced by a regular file, not written through.
        EXPECT_EQ(platform::link_status(record).kind, platform::FileKind::file);
        EXPECT_EQ(kept_products(apps, kAccount).size(), 1u);
    }
}

struct RecordCase {
    const char* what;
    std::string text;  // the record of apps/hello
    // Whether kept_products lists "hello" for the signed-in account.
    bool shown;
};

// A record is text that may have been changed since it was written, so its values are checked
// again when it is read. The cases change one thing at a time against a good record, so a failure
// points at one rule.
TEST(ProductRecord, DamagedOrTamperedRecordsAreSkipped) {
    const std::string good =
        R"({"slug":"hello","name":"Hello","version":"2.1","entrypoint":"","filename":"tool.bin","account":"a@zel.local"})";
    // The members given, and the signed-in account's.
    const auto with = [](std::string members) {
        return "{" + members + R"(,"account":"a@zel.local"})";
    };
    // Well formed but for the owner: a record without an account belongs to nobody and is shown to
    // nobody.
    const std::string of_nobody =
        R"({"slug":"hello","name":"Hello","version":"2.1","filename":"tool.bin"})";
    // The cut case drops 9 characters, which ends the text inside the account, after "a@ze".
    // Backslashes are doubled for JSON: "bin\\..\\..\\x" reads as bin\..\..\x, which goes down one
    // folder and up two. Drive letters, backslashes and device names are refused on every system
    // the test runs on, and ".OK" is refused although the marker is ".ok", so letter case does not
    // get a name past the check. A member given twice spoils the record even when both values
    // agree.
    const std::vector<RecordCase> cases = {
        {"as written", good, true},
        {"white space around it", " \n" + good + "\r\n\t", true},
        {"members in another order, others ignored however deep",
         R"({"filename":"tool.bin","x":{"a":[1,{"b":null}]},"account":"a@zel.local","version":"2.1","name":"Hello","slug":"hello"})",
         true},
        // Whose product it is: the signed-in account's alone, letter case aside.
        {"the account in other letters",
         R"({"slug":"hello","name":"Hello","version":"2.1","filename":"tool.bin","account":"A@Zel.Local"})",
         true},
        {"another account's",
         R"({"slug":"hello","name":"Hello","version":"2.1","filename":"tool.bin","account":"b@zel.local"})",
         false},
        {"no account", of_nobody, false},
        {"an empty account",
         R"({"slug":"hello","name":"Hello","version":"2.1","filename":"tool.bin","account":""})",
         false},
        {"the account twice",
         with(
             R"("slug":"hello","name":"Hello","version":"2.1","filename":"tool.bin","account":"a@zel.local")"),
         false},
        {"the account a number",
         R"({"slug":"hello","name":"Hello","version":"2.1","filename":"tool.bin","account":1})",
         false},
        {"cut short", good.substr(0, good.size() - 9), false},
        {"empty", "", false},
        {"not JSON", "hello 2.1 tool.bin", false},
        {"an array of it", "[" + good + "]", false},
        {"two of it", good + good, false},
        {"something after it", good + "x", false},
        {"a byte-order mark", "\xEF\xBB\xBF" + good, false},
        {"a NUL after it", good + std::string(1, '\0'), false},
        {"slug a number", with(R"("slug":1,"name":"Hello","version":"2.1","filename":"tool.bin")"),
         false},
        {"name null", with(R"("slug":"hello","name":null,"version":"2.1","filename":"tool.bin")"),
         false},
        {"version a number",
         with(R"("slug":"hello","name":"Hello","version":2.1,"filename":"tool.bin")"), false},
        {"version an object",
         with(R"("slug":"hello","name":"Hello","version":{},"filename":"tool.bin")"), false},
        {"entrypoint null",
         with(
             R"("slug":"hello","name":"Hello","version":"2.1","entrypoint":null,"filename":"tool.bin")"),
         false},
        {"filename missing", with(R"("slug":"hello","name":"Hello","version":"2.1")"), false},
        {"version missing", with(R"("slug":"hello","name":"Hello","filename":"tool.bin")"), false},
        {"slug twice",
         with(
             R"("slug":"hello","slug":"hello","name":"Hello","version":"2.1","filename":"tool.bin")"),
         false},
        {"filename twice",
         with(
             R"("slug":"hello","name":"Hello","version":"2.1","filename":"a","filename":"tool.bin")"),
         false},
        {"larger than any record",
         with(R"("slug":"hello","name":"Hello","version":"2.1","filename":"tool.bin","pad":")" +
              std::string(100'000, 'x') + "\""),
         false},
        {"the slug of another folder",
         with(R"("slug":"other","name":"Hello","version":"2.1","filename":"tool.bin")"), false},
        {"a slug that leaves the products folder",
         with(R"("slug":"../hello","name":"Hello","version":"2.1","filename":"tool.bin")"), false},
        {"a version that leaves the product folder",
         with(R"("slug":"hello","name":"Hello","version":"../hello/2.1","filename":"tool.bin")"),
         false},
        {"a version of the store's own names",
         with(R"("slug":"hello","name":"Hello","version":".zel-download","filename":"tool.bin")"),
         false},
        {"a version that is not installed",
         with(R"("slug":"hello","name":"Hello","version":"9.9","filename":"tool.bin")"), false},
        {"a file name that leaves the product folder",
         with(R"("slug":"hello","name":"Hello","version":"2.1","filename":"../../tool.bin")"),
         false},
        {"a file name that is the marker",
         with(R"("slug":"hello","name":"Hello","version":"2.1","filename":".OK")"), false},
        {"an absolute entrypoint",
         with(
             R"("slug":"hello","name":"Hello","version":"2.1","entrypoint":"/bin/sh","filename":"a.zip")"),
         false},
        {"an entrypoint on another drive",
         with(
             R"("slug":"hello","name":"Hello","version":"2.1","entrypoint":"C:\\x.exe","filename":"a.zip")"),
         false},
        {"an entrypoint that climbs out",
         with(
             R"("slug":"hello","name":"Hello","version":"2.1","entrypoint":"bin\\..\\..\\x","filename":"a.zip")"),
         false},
        {"an entrypoint that is a device",
         with(
             R"("slug":"hello","name":"Hello","version":"2.1","entrypoint":"nul.exe","filename":"a.zip")"),
         false},
        {"an archive with an entrypoint",
         with(
             R"("slug":"hello","name":"Hello","version":"2.1","entrypoint":"bin/tool","filename":"a.zip")"),
         true},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that no record or build carries over.
        zel_test::TempDir temp;
        const fs::path apps = temp.path();
        install_by_hand(apps, "hello", "2.1");
        // A second product with a good record, to show that one bad record neither ends the
        // reading nor hides its neighbours.
        install_by_hand(apps, "next", "1.0.0");
        // A null version is allowed and stands for 1.0.0, the version staged for "next".
        write_file(
            record_of(apps, "next"),
            R"({"slug":"next","name":"Next","version":null,"filename":"tool.bin","account":"a@zel.local"})");
        // Raw text and not keep_product_record, which could not produce the damaged forms.
        write_file(record_of(apps, "hello"), c.text);
        std::vector<std::string> slugs;
        for (const Entitlement& p : kept_products(apps, kAccount)) slugs.push_back(p.slug);
        // The other product is shown whatever this record holds.
        EXPECT_EQ(slugs, c.shown ? (std::vector<std::string>{"hello", "next"})
                                 : std::vector<std::string>{"next"});
    }
}

TEST(ProductRecord, ARecordReachedThroughALinkIsSkipped) {
    zel_test::TempDir temp;
    const fs::path apps = temp.path() / "apps";
    install_by_hand(apps, "hello", "2.1");
    keep_product_record(apps / "hello", product("hello", "Hello", "2.1"), kAccount);
    // Shows that the record is good before it is moved, so the empty results below come from the
    // links.
    ASSERT_EQ(kept_products(apps, kAccount).size(), 1u);

    // The record a link to a good one elsewhere.
    const fs::path elsewhere = temp.path() / "record.json";
    // Moved, not rewritten: the link leads to the same bytes that were accepted a moment ago.
    fs::rename(record_of(apps, "hello"), elsewhere);
    if (!zel_test::make_symlink(elsewhere, record_of(apps, "hello")))
        GTEST_SKIP() << "no symbolic links here";
    EXPECT_TRUE(kept_products(apps, kAccount).empty());

    // The product folder a link to a good one elsewhere.
    const fs::path other = temp.path() / "other";
    // A complete product with a valid record, reached below through a linked folder instead of a
    // linked file.
    install_by_hand(other, "hello", "2.1");
    keep_product_record(other / "hello", product("hello", "Hello", "2.1"), kAccount);
    fs::remove_all(apps / "hello");
    // ASSERT and no skip here, since a link could already be made above.
    ASSERT_TRUE(zel_test::make_symlink(other / "hello", apps / "hello"));
    EXPECT_TRUE(kept_products(apps, kAccount).empty());
    // Nor does a list write through it.
    fs::remove(record_of(other, "hello"));
    // The record was just removed through its real path, so if it is there again the refresh went
    // through the link.
    refresh_product_records(apps, {product("hello", "Hello", "2.1")}, kAccount);
    EXPECT_FALSE(fs::exists(record_of(other, "hello")));
}

TEST(ProductRecord, KeptProductsComeInTheLastListsOrderAndTheRestByName) {
    zel_test::TempDir temp;
    const fs::path apps = temp.path();
    // Stored out of order, and with slugs that sort differently from the names: by slug "d" comes
    // before "g", by name Гамма comes before Дельта.
    for (const auto& [slug, name] : std::vector<std::pair<std::string, std::string>>{
             {"b", "Бета"}, {"a", "Альфа"}, {"g", "Гамма"}, {"d", "Дельта"}}) {
        install_by_hand(apps, slug, "1");
        keep_product_record(apps / slug, product(slug, name, "1"), kAccount);
    }
    // Returns the slugs alone, in the order kept_products gives for the last list's order.
    const auto slugs = [&](const std::vector<std::string>& order) {
        std::vector<std::string> out;
        for (const Entitlement& p : kept_products(apps, kAccount, order)) out.push_back(p.slug);
        return out;
    };
    // With no order given the names decide: Альфа, Бета, Гамма, Дельта. Sorting by slug would give
    // a, b, d, g.
    EXPECT_EQ(slugs({}), (std::vector<std::string>{"a", "b", "g", "d"}));
    // "g" and "d" follow the given order, "gone" has no record and leaves no gap, and the two that
    // were not named come after, by name.
    EXPECT_EQ(slugs({"g", "gone", "d"}), (std::vector<std::string>{"g", "d", "a", "b"}));
}

}  // namespace
}  // namespace zel_launcher::net
