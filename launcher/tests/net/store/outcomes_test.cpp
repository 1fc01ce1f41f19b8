// What a check, a repair and a removal tell when they are done, which the window and the
// command line both show: each sentence to the letter.

#include "net/store/outcomes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel_launcher::net {
namespace {

// The shift is done on a 64-bit value, since 12 * GiB below does not fit in 32 bits.
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// The expected texts fix wording, punctuation, the decimal comma and the rounding at once, so a
// change to one of these must be made here too.
TEST(Outcomes, EachSentenceAsTheUserReadsIt) {
    // The path alone is filled in: the expected sentences count files and do not name them.
    const auto file = [](const char* path) {
        ListedFile f;
        f.path = path;
        return f;
    };
    // Both lists default to empty, so a fine or uncheckable verdict needs no files.
    const auto check = [](FileCheck::Verdict verdict, std::vector<ListedFile> damaged = {},
                          std::vector<ListedFile> missing = {}) {
        FileCheck c;
        c.verdict = verdict;
        c.damaged = std::move(damaged);
        c.missing = std::move(missing);
        return c;
    };
    using Verdict = FileCheck::Verdict;
    // GiB >> 10 is 1 MiB, so the fraction is 400 / 1024 = 0.390625.
    const std::uint64_t freed = 12 * GiB + 400 * (GiB >> 10);  // 12,39 ГБ: rounded up
    // told is a std::string, so the comparison below is by content although expected is a plain
    // pointer.
    struct Case {
        const char* what;
        std::string told;
        const char* expected;
    };
    // Sizes step by 1024: 1536 bytes read as 1,5 КБ. A zero count of damaged files is still told
    // when files are missing. A removed link has no versions and no bytes, yet is told as a
    // removal and not as nothing to do. The product named "{1}" must come out unchanged, not be
    // taken for a placeholder.
    const Case cases[] = {
        {"a fine check", check_outcome(check(Verdict::fine)), "Все файлы в порядке"},
        {"damage",
         check_outcome(check(Verdict::damaged, {file("bin/a"), file("bin/b")}, {file("c")})),
         "Повреждено файлов: 2, отсутствует: 1"},
        {"only missing files", check_outcome(check(Verdict::damaged, {}, {file("c")})),
         "Повреждено файлов: 0, отсутствует: 1"},
        {"no list", check_outcome(check(Verdict::uncheckable)),
         "Файлы проверить нельзя: списка файлов нет или он повреждён. Переустановите продукт"},
        {"a repair with nothing to do", repair_outcome(Repaired{}), "Все файлы в порядке"},
        {"a repair", repair_outcome(Repaired{.rewritten = 3}), "Восстановлено файлов: 3"},
        {"a product", removal_outcome(Removed{.versions = 2, .freed = freed}, "hello"),
         "Удалено: hello, освобождено 12,4 ГБ"},
        {"a product named with braces", removal_outcome(Removed{.versions = 1, .freed = 1}, "{1}"),
         "Удалено: {1}, освобождено 1 Б"},
        {"one version", removal_outcome(Removed{.versions = 1, .freed = 1536}, "hello", "1.2.0"),
         "Удалено: hello 1.2.0, освобождено 1,5 КБ"},
        {"a link in the product's place", removal_outcome(Removed{.link = true}, "hello"),
         "Удалено: hello, освобождено 0 Б"},
        {"no product", removal_outcome(Removed{}, "hello"), "Удалять нечего"},
        {"no such version", removal_outcome(Removed{}, "hello", "9.9"), "Удалять нечего"},
        {"old versions", old_versions_outcome(Removed{.versions = 2, .freed = 3 * GiB + GiB / 10}),
         "Удалено старых версий: 2, освобождено 3,1 ГБ"},
        {"no old versions", old_versions_outcome(Removed{}), "Удалять нечего"},
    };
    // A failed EXPECT lets the loop go on, so one wrong sentence does not hide the next.
    for (const Case& c : cases) EXPECT_EQ(c.told, c.expected) << c.what;
}

}  // namespace
}  // namespace zel_launcher::net
