// The download against a misbehaving service: the dev service with its fault switches.

#include <gtest/gtest.h>

#include "net/store/download_file.hpp"
#include "net/store/install.hpp"
#include "net/store/product_store.hpp"
#include "net/service/service.hpp"
#include "net/core/texts.hpp"
#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

namespace fs = std::filesystem;

// One catalogue folder and the service started over it. The service is declared after the folder,
// so it is destroyed first, while its files still exist.
struct Faulty {
    zel_test::TempDir catalogue;
    std::unique_ptr<zel_test::BackgroundProcess> service;

    // The build and the catalogue are written before the process starts, so it can read them from
    // its first moment. The switches follow the fixed arguments; an empty list gives a service
    // without faults.
    explicit Faulty(std::vector<std::string> switches) {
        fs::create_directories(catalogue.path() / "builds");
        zel_test::write_file(catalogue.path() / "builds" / "tool.bin", std::string(300000, 'z'));
        zel_test::write_file(catalogue.path() / "catalogue.json",
                             R"({"accounts":[{"email":"a@zel.local","password":"p","token":"t1"}],
                                "products":[{"slug":"tool","name":"Tool","version":"3",
                                             "build":"tool.bin"}]})");
        std::vector<std::string> argv = {ZEL_DEVSERVICE_EXE, "--quiet", "--catalogue",
                                         zel_test::host_path(catalogue.path())};
        argv.insert(argv.end(), switches.begin(), switches.end());
        service = std::make_unique<zel_test::BackgroundProcess>(argv);
    }
    // The first line the service prints is used as its address: installs are pointed at it, and
    // the expected error texts are built from it.
    std::string base() const { return service->first_line(); }
};

// Runs a whole install against the given service: the product list first, then the build. The
// caller's client is used for the build alone, so a short time limit or a shared client affects
// just that part. Both out-pointers may be null, and then nothing is recorded.
Result<fs::path> install_from(const Faulty& faulty, const Client& client,
                              std::vector<std::string>* texts = nullptr,
                              std::vector<StepProgress>* steps = nullptr) {
    // Holds for this call, so a test with two services can switch between them from one install to
    // the next.
    zel_test::ScopedEnv env("ZEL_BASE", faulty.base());
    // Qualified because the parameter named client hides the function. The token must be the one
    // written in the catalogue.
    auto list = entitlements(net::client(), "t1");
    // The prefix keeps a failed listing from being taken for one of the download errors that the
    // tests compare word for word.
    if (!list) return std::unexpected(Error(ErrorKind::other, "list: " + list.error().text));
    return ensure_binary(
        client, zel_test::apps(), "t1", list->at(0),
        [&](const std::string& t) {
            if (texts) texts->push_back(t);
        },
        {},
        [&](const StepProgress& p) {
            if (steps) steps->push_back(p);
        });
}

// Must stay equal to the tool.bin that Faulty writes: the tests compare installed files and the
// reported totals with it.
const std::string kBuild(300000, 'z');

TEST(DownloadFaults, ADroppedConnectionResumesWhereItBroke) {
    const std::vector<std::string> cases[] = {
        {"--fault-drop", "1"},               // guarded by the ETag
        {"--fault-drop", "1", "--no-etag"},  // guarded by Last-Modified
        {"--fault-drop", "3"},               // the third request for the rest completes it
    };
    for (const auto& switches : cases) {
        SCOPED_TRACE(::testing::PrintToString(switches));
        // A new home for each case, so that no part or installed build of the case before is found
        // and continued.
        zel_test::IsolatedHome home;
        Faulty faulty(switches);
        std::vector<std::string> texts;
        std::vector<StepProgress> steps;
        auto result = install_from(faulty, client(), &texts, &steps);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(zel_test::read_file(*result), kBuild);
        // Each text comes once: the further requests after a break do not announce the download
        // again.
        EXPECT_EQ(texts, (std::vector<std::string>{text::kDownloading, text::kVerifying,
                                                   text::kInstalling}));
        // What arrived before each break was kept: the count never falls back.
        ASSERT_FALSE(steps.empty());
        std::uint64_t last = 0;
        for (const StepProgress& p : steps) {
            EXPECT_EQ(p.step, StepProgress::Step::download);
            // The total stays the whole build, 300000 bytes, in the reports after a resume too,
            // and is not the size of the rest.
            EXPECT_EQ(p.total, std::optional<std::uint64_t>(kBuild.size()));
            EXPECT_GE(p.done, last);
            last = p.done;
        }
        // Together with the check in the loop: the count climbs from 0 without falling and ends at
        // exactly 300000.
        EXPECT_EQ(last, kBuild.size());
    }
}

TEST(DownloadFaults, ADropThatCannotBeMendedEndsAsBefore) {
    const std::vector<std::string> cases[] = {
        {"--fault-drop", "1", "--no-ranges"},      // the server answers the whole build again
        {"--fault-drop", "1", "--fault-rebuild"},  // the build changed between the requests
        {"--fault-drop", "4"},                     // every one of the three attempts breaks too
    };
    for (const auto& switches : cases) {
        SCOPED_TRACE(::testing::PrintToString(switches));
        zel_test::IsolatedHome home;
        Faulty faulty(switches);
        std::vector<std::string> texts;
        auto result = install_from(faulty, client(), &texts);
        ASSERT_FALSE(result);
        // The text is compared whole, so the address must be that of the full download with its
        // version, whichever attempt was the last to fail.
        EXPECT_EQ(result.error(), std::string(text::kReadError) + text::kErrBody + " for url (" +
                                      faulty.base() + "/api/v1/products/tool/download?version=3)");
        // The install ended before the digest was checked, since the verifying text would have
        // followed.
        EXPECT_EQ(texts, std::vector<std::string>{text::kDownloading});
        EXPECT_FALSE(installed(zel_test::apps(), "tool", "3"));
    }
}

// A resumed answer that is not exactly the rest of the same build is never spliced on: it
// costs one attempt, and when every attempt gets one, the install ends with the read error,
// never with a checksum failure.
TEST(DownloadFaults, AWrongResumedAnswerIsTriedAgainAndNeverSplicedOn) {
    // Each kind runs twice: with a single wrong answer, which a later attempt makes good, and with
    // three, which use up the attempts.
    for (const char* kind :
         {"short", "long", "no-etag", "other-etag", "other-total", "elsewhere", "no-range"}) {
        SCOPED_TRACE(kind);
        {
            // The inner scope ends this home and service before the second pair is made, so the
            // failing run cannot find the build installed here.
            zel_test::IsolatedHome home;
            Faulty faulty({"--fault-drop", "1", "--fault-range", kind});
            auto result = install_from(faulty, client());
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(zel_test::read_file(*result), kBuild);
        }
        zel_test::IsolatedHome home;
        // One break leads to at most three requests for the rest, so three wrong answers leave no
        // attempt that could succeed.
        Faulty faulty({"--fault-drop", "1", "--fault-range", kind, "--fault-range-count", "3"});
        std::vector<std::string> texts;
        auto result = install_from(faulty, client(), &texts);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), std::string(text::kReadError) + text::kErrBody + " for url (" +
                                      faulty.base() + "/api/v1/products/tool/download?version=3)");
        EXPECT_EQ(texts, std::vector<std::string>{text::kDownloading});
        EXPECT_FALSE(installed(zel_test::apps(), "tool", "3"));
    }
}

// A part kept from an earlier run whose rest the service never gives exactly (a proxy that
// strips or rewrites the range's headers does it every time) is given up in the next install,
// and the whole build asked for: one dropped connection never makes a product impossible to
// install.
TEST(DownloadFaults, AKeptPartWhoseRestNeverComesExactlyIsGivenUp) {
    // The same service process serves both installs. Its one drop is spent in the first, while the
    // count of wrong range answers is far too large to run out, so the second can succeed just by
    // asking for the whole build.
    for (const char* kind :
         {"short", "long", "no-etag", "other-etag", "other-total", "elsewhere", "no-range"}) {
        SCOPED_TRACE(kind);
        zel_test::IsolatedHome home;
        Faulty faulty(
            {"--fault-drop", "1", "--fault-range", kind, "--fault-range-count", "1000000"});
        ASSERT_FALSE(install_from(faulty, client()));
        const fs::path kept = DownloadFile::file_in(zel_test::apps() / "tool");
        ASSERT_TRUE(fs::exists(kept));
        // An empty part would leave nothing to continue, and the second install would prove
        // nothing about giving one up.
        ASSERT_GT(fs::file_size(kept), 0u) << "the first install keeps what arrived";

        std::vector<std::string> texts;
        auto result = install_from(faulty, client(), &texts);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(zel_test::read_file(*result), kBuild);
        // Giving up the part happens inside one download step: the caller sees the same three
        // texts as in an install without faults.
        EXPECT_EQ(texts, (std::vector<std::string>{text::kDownloading, text::kVerifying,
                                                   text::kInstalling}));
        EXPECT_FALSE(fs::exists(kept));
    }
}

// The resume itself works here and the verifying text is reached; the mismatch then ends the
// install before the installing text.
TEST(DownloadFaults, AResumedBodyIsCheckedWhole) {
    zel_test::IsolatedHome home;
    Faulty faulty({"--fault-drop", "1", "--fault-digest"});
    std::vector<std::string> texts;
    auto result = install_from(faulty, client(), &texts);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), text::kChecksumMismatch);
    EXPECT_EQ(texts, (std::vector<std::string>{text::kDownloading, text::kVerifying}));
    EXPECT_FALSE(installed(zel_test::apps(), "tool", "3"));
}

TEST(DownloadFaults, EachEndsInItsTextAndNothingIsMarkedInstalled) {
    const std::string url_tail = "/api/v1/products/tool/download?version=3)";
    struct Case {
        std::vector<std::string> switches;
        std::string prefix;  // expected start of the error text
        // When true, the text holds the service's address, which differs between runs, so just its
        // start and end are compared. When false, prefix is the complete text.
        bool with_url;
    };
    // 599 has no registered reason phrase, unlike 503, so its case covers the wording used for a
    // status without a name.
    const Case cases[] = {
        {{"--fault-truncate"}, std::string(text::kReadError) + text::kErrBody + " for url (", true},
        {{"--fault-stall"}, std::string(text::kReadError) + text::kErrDecode, false},
        {{"--fault-status", "503"},
         std::string(text::kServerStatus) + "503 Service Unavailable",
         false},
        {{"--fault-status", "599"},
         std::string(text::kServerStatus) + "599 <unknown status code>",
         false},
        {{"--fault-digest"}, text::kChecksumMismatch, false},
    };
    for (const auto& c : cases) {
        zel_test::IsolatedHome home;
        Faulty faulty(c.switches);
        // A short limit stands in for the hour a stalled server would hold the worker.
        const bool stalls = c.switches[0] == "--fault-stall";
        // Both branches become milliseconds: 1500 for the stalled case, 60000 for the others,
        // which should end by their own fault long before the limit.
        auto result =
            install_from(faulty, client_with_timeout(stalls ? std::chrono::milliseconds(1500)
                                                            : std::chrono::seconds(60)));
        ASSERT_FALSE(result) << c.switches[0];
        if (c.with_url) {
            EXPECT_TRUE(result.error().text.starts_with(c.prefix)) << result.error();
            EXPECT_TRUE(result.error().text.ends_with(url_tail)) << result.error();
        } else {
            EXPECT_EQ(result.error(), c.prefix);
        }
        // Checked after each kind of failure, since a build marked installed here would be started
        // by a later run without a download.
        EXPECT_FALSE(installed(zel_test::apps(), "tool", "3")) << c.switches[0];
    }
}

TEST(DownloadFaults, TheLauncherStaysUsableAfterAFault) {
    zel_test::IsolatedHome home;
    Faulty truncating({"--fault-truncate"});
    // One client serves both installs, so whatever the truncated answer left in it must not
    // disturb the next request.
    Client shared = client();
    ASSERT_FALSE(install_from(truncating, shared));
    // The home stays the same while the service changes, so the second install also meets what the
    // failed one left on the disk.
    Faulty healthy({});
    std::vector<std::string> texts;
    auto result = install_from(healthy, shared, &texts);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(zel_test::read_file(*result), std::string(300000, 'z'));
    // Three texts mean the download, the check and the installing all ran; a build taken as
    // already installed would have skipped them.
    EXPECT_EQ(texts.size(), 3u) << "the failed try left nothing that counts as installed";
}

}  // namespace
}  // namespace zel_launcher::net
