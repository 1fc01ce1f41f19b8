// The body on its way to the download file, hashed on a thread of its own beside the writing:
// whatever the pieces, the file holds every byte added as soon as it is added, and the digest
// is that of the file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/store/body_writer.hpp"
#include "net/store/digest.hpp"
#include "platform/platform.hpp"
#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Bytes that differ from block to block, so that a block written twice or out of order shows.
std::string body_of(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    return body;
}

TEST(BodyWriter, TheFileAndTheDigestHoldEveryPieceInOrder) {
    constexpr std::size_t kBlock = BodyWriter::kBlock;
    struct Case {
        const char* what;
        std::size_t size;
        std::size_t piece;
    } cases[] = {
        {"nothing", 0, 1},
        {"less than a block", 1000, 7},
        {"exactly one block", kBlock, 65536},
        {"many blocks in odd pieces, more than the blocks there are", 5 * kBlock + 12345, 524287},
        {"pieces larger than a block", 3 * kBlock + 1, 2 * kBlock + 3},
    };
    for (const Case& c : cases) {
        zel_test::TempDir dir;
        auto file = DownloadFile::open(dir.path(), AnnouncedBuild{"1", 0, std::string(64, '0')});
        ASSERT_TRUE(file) << file.error();
        const std::string body = body_of(c.size);
        std::optional<std::string> hex;
        {
            BodyWriter writer(*file, platform::Sha256());
            for (std::size_t at = 0; at < body.size(); at += c.piece)
                ASSERT_TRUE(writer.add(bytes_of(body.substr(at, c.piece)))) << c.what;
            // On the disk before any flush: a launcher killed now keeps every byte.
            EXPECT_EQ(platform::file_status(DownloadFile::file_in(dir.path())).size, body.size())
                << c.what;
            writer.flush();
            hex = writer.finish_hex();
        }
        ASSERT_TRUE(file->close());
        EXPECT_EQ(hex, sha256_hex(body)) << c.what;
        EXPECT_EQ(file->have(), body.size()) << c.what;
        EXPECT_TRUE(zel_test::read_file(DownloadFile::file_in(dir.path())) == body) << c.what;
    }
}

TEST(BodyWriter, ARestartCountsOnlyWhatFollowsAndAKeptPartCountsFirst) {
    zel_test::TempDir dir;
    auto file = DownloadFile::open(dir.path(), AnnouncedBuild{"1", 0, std::string(64, '0')});
    ASSERT_TRUE(file) << file.error();
    const std::string kept = "kept part ";
    const std::string old = body_of(3 * BodyWriter::kBlock + 5);
    const std::string rest = body_of(BodyWriter::kBlock + 77);
    platform::Sha256 digest;
    ASSERT_TRUE(digest.update(kept.data(), kept.size()));
    BodyWriter writer(*file, std::move(digest));
    // A body that is dropped: blocks written and queued, one half filled.
    ASSERT_TRUE(writer.add(bytes_of(old)));
    ASSERT_TRUE(file->start_over(std::nullopt, std::nullopt));
    writer.restart();
    EXPECT_TRUE(writer.hashing());
    ASSERT_TRUE(writer.add(bytes_of(rest)));
    writer.flush();
    EXPECT_EQ(writer.finish_hex(), sha256_hex(rest));
    ASSERT_TRUE(file->close());
    EXPECT_TRUE(zel_test::read_file(DownloadFile::file_in(dir.path())) == rest);

    // Without a restart the kept part's digest goes on.
    zel_test::TempDir other;
    auto second = DownloadFile::open(other.path(), AnnouncedBuild{"1", 0, std::string(64, '0')});
    ASSERT_TRUE(second) << second.error();
    platform::Sha256 continued;
    ASSERT_TRUE(continued.update(kept.data(), kept.size()));
    BodyWriter more(*second, std::move(continued));
    ASSERT_TRUE(more.add(bytes_of(rest)));
    more.flush();
    EXPECT_EQ(more.finish_hex(), sha256_hex(kept + rest));
}

}  // namespace
}  // namespace zel_launcher::net
