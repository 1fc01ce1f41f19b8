// The one function that fills the holes of the user texts, and the tests' own check that a text
// is a sentence filled.

#include "platform/fill.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.hpp"

namespace {

using zel_launcher::platform::text::fill;

TEST(Fill, PutsEachValueInItsHoles) {
    struct Case {
        const char* what;
        // Holds the result, not the input: fill runs while the table is being built, and the loop
        // below only compares.
        std::string filled;
        const char* expected;
    };
    // Three rows tell one left-to-right pass from other ways. With the values "{2}" and "b", "{1}
    // {2}" gives "{2} b"; a second pass over the result would give "b b". "{10}" must be read to
    // its closing brace to reach the tenth value. In "{{1}}" the outer braces make no hole, so
    // only the inner "{1}" is replaced and "{a}" is left.
    const Case cases[] = {
        {"holes in their order", fill("Удалено: {1}, освобождено {2}", {"hello", "12,4 ГБ"}),
         "Удалено: hello, освобождено 12,4 ГБ"},
        {"holes out of order", fill("{2} из {1}", {"a", "b"}), "b из a"},
        {"a hole used twice", fill("{1} и снова {1}", {"x"}), "x и снова x"},
        {"a hole at each end", fill("{1}…{2}", {"<", ">"}), "<…>"},
        {"the tenth hole", fill("{10}", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}),
         "ten"},
        {"values with braces go in as they are", fill("«{1}»", {"{x}}{"}), "«{x}}{»"},
        {"a value is never read for holes", fill("{1} {2}", {"{2}", "b"}), "{2} b"},
        {"an empty value", fill("a{1}b", {""}), "ab"},
        {"no holes", fill("Удалять нечего", {"unused"}), "Удалять нечего"},
        // Short of a value the hole shows, rather than the text reading as complete.
        {"a hole without a value", fill("{1}, {2}", {"one"}), "one, {2}"},
        {"no values at all", fill("v{1}", {}), "v{1}"},
        {"a number past the values", fill("{123}", {"a", "b"}), "{123}"},
        // Braces that make no hole stay as they are.
        {"hole 0", fill("{0}", {"a"}), "{0}"},
        {"no number", fill("{} {x} {", {"a"}), "{} {x} {"},
        {"no closing brace", fill("{1", {"a"}), "{1"},
        {"a brace before a hole", fill("{{1}}", {"a"}), "{a}"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.filled, c.expected) << c.what;
}

TEST(IsFilled, TellsASentenceFilledFromAnyOtherText) {
    const char* pattern = "{1}; не удалено: {2}";
    EXPECT_TRUE(
        zel_test::is_filled(pattern, "fs: Permission denied (os error 13); не удалено: a/b"));
    // A hole may stand for an empty value, here both of them.
    EXPECT_TRUE(zel_test::is_filled(pattern, "; не удалено: "));
    EXPECT_TRUE(zel_test::is_filled("({1}) [{2}]?", "(x.y) [*]?")) << "signs of expressions";
    // The value is "a\nb" in both holes. Splitting at the first line break gives "a" and
    // "b\na\nb", which differ, so a match needs the later split to be tried, and a value may
    // contain line breaks.
    EXPECT_TRUE(zel_test::is_filled("{1}\n{1}", "a\nb\na\nb"));
    // The fixed part between the holes ends in a colon and a space, which this text lacks.
    EXPECT_FALSE(zel_test::is_filled(pattern, "fs: Permission denied; не удалено"));
    EXPECT_FALSE(zel_test::is_filled("Работает {1}…", "Работает x… и ещё"))
        << "nothing may follow what the sentence ends with";
    EXPECT_FALSE(zel_test::is_filled("Работает {1}…", "Уже работает x…"))
        << "nor stand before what it begins with";
    EXPECT_FALSE(zel_test::is_filled("({1})", "x")) << "the signs are letters to match";
    // The fixed middle occurs once, so the only split gives "a" and "b" for the same hole.
    EXPECT_FALSE(zel_test::is_filled("{1} и {1}", "a и b")) << "one hole, one value";
    EXPECT_FALSE(zel_test::is_filled("{1}.", "ab")) << "a dot is a dot";
}

}  // namespace
