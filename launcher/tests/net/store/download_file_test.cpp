// A download that outlives the launcher: the part of a stopped install stays on the disk with a
// record of its build, the next install of the same build asks only for the rest, anything
// else starts over; the disk's free space and a second install of the product are checked
// before a byte is written.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>

#include "net/store/download_file.hpp"
#include "net/store/digest.hpp"
#include "net/store/install.hpp"
#include "net/store/product_store.hpp"
#include "net/texts.hpp"
#include "platform/disk.hpp"
#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

namespace fs = std::filesystem;
using zel_test::read_file;
using zel_test::write_file;

// A download endpoint that serves ranges as a server should: guarded by If-Range against its
// ETag, which names the build it has now. It counts the body bytes it sent.
class RangeServer {
  public:
    explicit RangeServer(std::string body, std::string etag = "\"b1\"")
        : body_(std::move(body)), etag_(std::move(etag)),
          server_([this](httplib::Server& s) {
              s.Get(R"(/api/v1/products/([^/]+)/download)",
                    [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
          }),
          base_("ZEL_BASE", server_.base()) {}

    void set_build(std::string body, std::string etag) {
        std::lock_guard lock(m_);
        body_ = std::move(body);
        etag_ = std::move(etag);
    }
    // Body bytes handed to the connection for the last request (before the client read them,
    // so that a finished transfer is counted whole when it ends).
    std::uint64_t last_sent() const {
        std::lock_guard lock(m_);
        return sent_.empty() ? 0 : sent_.back()->load();
    }
    std::size_t requests() const {
        std::lock_guard lock(m_);
        return ranges_.size();
    }
    std::vector<std::string> ranges() const {
        std::lock_guard lock(m_);
        return ranges_;
    }

  private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        const_cast<httplib::Request&>(req).ranges.clear();  // decided here, with If-Range
        std::lock_guard lock(m_);
        std::string range = req.get_header_value("Range");
        ranges_.push_back(range);
        auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
        sent_.push_back(sent);
        res.set_header("ETag", etag_);
        res.set_header("Accept-Ranges", "bytes");
        std::size_t first = 0;
        if (range.starts_with("bytes=") && req.get_header_value("If-Range") == etag_)
            first = std::stoull(range.substr(6));
        if (first > 0) {
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                std::to_string(body_.size() - 1) + "/" +
                                                std::to_string(body_.size()));
        }
        // In pieces, so that a stop finds the transfer under way.
        auto body = std::make_shared<std::string>(body_.substr(first));
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [sent, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     const std::size_t n = std::min<std::size_t>(64 * 1024, body->size() - offset);
                                     // Paced (32 MB/s), so that a stop finds bytes still to come.
                                     std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                     *sent += n;
                                     return sink.write(body->data() + offset, n);
                                 });
    }

    mutable std::mutex m_;
    std::string body_, etag_;
    std::vector<std::string> ranges_;
    std::vector<std::shared_ptr<std::atomic<std::uint64_t>>> sent_;  // per request
    zel_test::LoopbackServer server_;
    zel_test::ScopedEnv base_;
};

std::string build_of(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 2654435761u + seed) >> 11);
    return out;
}

Entitlement product_for(const std::string& body, const std::string& version = "2.1") {
    return Entitlement{.slug = "hello",
                       .name = "Hello",
                       .version = version,
                       .entrypoint = "",
                       .latest = Latest{"tool.bin", static_cast<std::int64_t>(body.size()),
                                        sha256_hex(body)}};
}

// Installs, and when stop_at is given, stops the install once that many bytes arrived.
Result<fs::path> install(const Entitlement& product, std::optional<std::uint64_t> stop_at = {},
                         std::vector<StepProgress>* steps = nullptr) {
    std::stop_source stop;
    return ensure_binary(client(), zel_test::apps(), "tok", product, {}, stop.get_token(),
                         [&](const StepProgress& p) {
                             if (steps) steps->push_back(p);
                             if (stop_at && p.step == StepProgress::Step::download && p.done >= *stop_at)
                                 stop.request_stop();
                         });
}

fs::path product_folder(const zel_test::IsolatedHome& home) { return home.apps_dir() / "hello"; }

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
         [&](const fs::path&, RangeServer& s) { s.set_build(second, "\"b2\""); },
         second, "2.2"},
        {"the server has another file under the same announcement",
         [&](const fs::path&, RangeServer& s) { s.set_build(first, "\"b1-rebuilt\""); }, first, "2.1"},
        {"a damaged record",
         [](const fs::path& folder, RangeServer&) { write_file(DownloadFile::record_in(folder), "{\"versi"); },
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
        // Nothing but the lock and the installed build is left; the first version folder was
        // never made.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(product_folder(home)))
            names.push_back(zel_test::generic_utf8(e.path().filename()));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{".lock", c.version}));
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
        EXPECT_TRUE(r.error().text.starts_with(text::kNoSpace)) << r.error();
        EXPECT_NE(r.error().text.find("нужно "), std::string::npos) << r.error();
        EXPECT_NE(r.error().text.find(", свободно "), std::string::npos) << r.error();
        EXPECT_EQ(server.requests(), 0u) << "nothing was asked for";
    }
    {
        // Room for the archive, not for what it unpacks to: the check comes before unpacking.
        zel_test::ScopedFreeSpace small(archive.size() + 1000);
        auto r = install(product);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text.starts_with(text::kNoSpace)) << r.error();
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
        auto held = platform::FileLock::try_lock(product_folder(home) / ".lock");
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

TEST(DownloadRestart, ADownloadFileThatCannotBeWrittenEndsWithTheSystemsText) {
    zel_test::IsolatedHome home;
    const std::string body = build_of(1 << 20, 4);
    RangeServer server(body);
    fs::create_directories(DownloadFile::file_in(product_folder(home)));  // a folder in its place
    auto r = install(product_for(body));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with(text::kFs)) << r.error();
    EXPECT_FALSE(installed(zel_test::apps(), "hello", "2.1"));
}

}  // namespace
}  // namespace zel_launcher::net
