#include "net/zip/page_return.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace zip = zel_launcher::net::zip;
using Done = zip::PageReturn::Done;
using Item = zel_tools::ZipEntry;

constexpr std::size_t MiB = std::size_t{1} << 20;

// Stored entries of 3 MiB, so that three of them make a batch. `after` adds bytes behind an
// entry's data that belong to no entry's data: its data descriptor, or a gap.
std::string archive_of(const std::vector<std::string>& after) {
    std::vector<Item> items;
    for (std::size_t i = 0; i < after.size(); ++i) {
        Item it{.name = "f" + std::to_string(i), .content = std::string(3 * MiB, char('a' + i))};
        if (!after[i].empty()) {
            it.flags = 0x08;  // sizes in a data descriptor behind the data
            it.packed = it.content + after[i];
            // The size covers the content alone, so the bytes of `after` lie between the end of
            // this entry's data and the next local header.
            it.csize = it.content.size();
        }
        items.push_back(std::move(it));
    }
    return zel_test::zip_of(items);
}

// Signature, checksum and two sizes: 16 bytes with 4-byte sizes, 24 bytes in the ZIP64 form with
// 8-byte sizes.
std::string descriptor(bool zip64) {
    std::string d;
    zel_tools::put32(d, 0x08074b50);
    zel_tools::put32(d, 0);
    if (zip64) {
        zel_tools::put64(d, 3 * MiB);
        zel_tools::put64(d, 3 * MiB);
    } else {
        zel_tools::put32(d, 3 * MiB);
        zel_tools::put32(d, 3 * MiB);
    }
    return d;
}

// A point in the archive: an entry's local header, or the start or end of its data.
struct At {
    // end is the first byte behind the compressed data, so a descriptor or gap that follows is not
    // part of it.
    enum { header, data, end } where;
    std::size_t entry;
};
struct Range {
    At from, to;
};
struct Step {
    int entry;  // -1: writing starts
    Done how;
    // Empty when the step must give nothing back.
    std::vector<Range> back;  // what goes back at this step
};
At header(std::size_t i) {
    return {At::header, i};
}
At data(std::size_t i) {
    return {At::data, i};
}
At end(std::size_t i) {
    return {At::end, i};
}

TEST(ZipPageReturn, RunsOfDoneEntriesGoBackInBatchesFromTheFrontier) {
    const std::string plain = archive_of({"", "", "", "", ""});
    const std::string described = archive_of({descriptor(false), descriptor(true), "", "", ""});
    const std::string gap = archive_of({std::string(100, 'x'), "", "", "", ""});
    constexpr int kStart = -1;
    struct Case {
        const char* what;
        const std::string& archive;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases{
        {"a run goes back once it reaches a batch; the rest waits",
         plain,
         {{kStart, Done::no, {}},
          {0, Done::yes, {}},
          {1, Done::yes, {}},
          {2, Done::yes, {{header(0), end(2)}}},
          {3, Done::yes, {}},
          {4, Done::yes, {}}}},
        {"the frontier waits for the first entry not done",
         plain,
         {{kStart, Done::no, {}},
          {1, Done::yes, {}},
          {2, Done::yes, {}},
          {3, Done::yes, {}},
          {0, Done::yes, {{header(0), end(3)}}}}},
        {"before writing starts nothing goes back",
         plain,
         {{0, Done::yes, {}},
          {1, Done::yes, {}},
          {2, Done::yes, {}},
          {kStart, Done::no, {{header(0), end(2)}}}}},
        {"an entry given back already ends the run, which goes back at once",
         plain,
         {{kStart, Done::no, {}},
          {0, Done::yes, {}},
          {1, Done::given_back, {{header(0), end(0)}}},
          {2, Done::yes, {}},
          {3, Done::yes, {}},
          {4, Done::yes, {{end(1), end(4)}}}}},
        {"data descriptors between entries keep them one run",
         described,
         {{kStart, Done::no, {}},
          {0, Done::yes, {}},
          {1, Done::yes, {}},
          {2, Done::yes, {{header(0), end(2)}}}}},
        {"a gap ends the run, which goes back at once",
         gap,
         {{kStart, Done::no, {}},
          {0, Done::yes, {}},
          {1, Done::yes, {{header(0), end(0)}}},
          {2, Done::yes, {}},
          {3, Done::yes, {{data(1), end(3)}}}}},
    };
    for (const Case& c : cases) {
        const auto* base = reinterpret_cast<const std::uint8_t*>(c.archive.data());
        const std::span<const std::uint8_t> bytes(base, c.archive.size());
        auto opened = zip::Archive::open(bytes);
        ASSERT_TRUE(opened) << c.what;
        const zip::Archive& archive = *opened;
        std::vector<std::pair<std::size_t, std::size_t>> given;  // offset, length
        zip::PageReturn pages(archive, bytes, [&](const std::uint8_t* p, std::size_t n) {
            given.emplace_back(static_cast<std::size_t>(p - base), n);
            return n;
        });
        auto offset = [&](At at) {
            const zip::EntryInfo& info = archive.info(at.entry);
            switch (at.where) {
                case At::header:
                    return static_cast<std::size_t>(info.header_offset);
                case At::data:
                    return static_cast<std::size_t>(info.data_offset);
                case At::end:
                    break;
            }
            return static_cast<std::size_t>(info.data_offset + info.compressed_size);
        };
        for (std::size_t s = 0; s < c.steps.size(); ++s) {
            const Step& step = c.steps[s];
            given.clear();
            const std::size_t returned =
                step.entry == kStart
                    ? pages.start()
                    : pages.finished(static_cast<std::size_t>(step.entry), step.how);
            std::vector<std::pair<std::size_t, std::size_t>> want;
            std::size_t total = 0;
            for (const Range& r : step.back) {
                want.emplace_back(offset(r.from), offset(r.to) - offset(r.from));
                total += want.back().second;
            }
            EXPECT_EQ(given, want) << c.what << ", step " << s;
            EXPECT_EQ(returned, total) << c.what << ", step " << s;
        }
    }
}

TEST(ZipPageReturn, AnArchiveTheCallerKeepsIsNeverGivenBack) {
    const std::string plain = archive_of({"", "", ""});
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(plain.data()),
                                              plain.size());
    auto opened = zip::Archive::open(bytes);
    ASSERT_TRUE(opened);
    zip::PageReturn kept(*opened, bytes, {});
    EXPECT_FALSE(kept.active());
    EXPECT_EQ(kept.start(), 0u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(kept.finished(i, Done::yes), 0u);
    EXPECT_EQ(kept.give_back(bytes), 0u);

    // Given over, a range goes back at once, whatever the runs.
    std::vector<std::pair<const std::uint8_t*, std::size_t>> given;
    zip::PageReturn over(*opened, bytes, [&](const std::uint8_t* p, std::size_t n) {
        given.emplace_back(p, n);
        return n / 2;  // what the system covered in whole pages
    });
    EXPECT_EQ(over.give_back(bytes.subspan(100, 5000)), 2500u);
    EXPECT_EQ(
        given,
        (std::vector<std::pair<const std::uint8_t*, std::size_t>>{{bytes.data() + 100, 5000}}));
}

}  // namespace
