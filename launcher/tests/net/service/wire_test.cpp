// The JSON documents: the product list's reading rules, the session file, the sign-in body.

#include "net/service/wire.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace net = zel_launcher::net;

namespace {

// One product record with the given members (already JSON text), inside a list.
std::string list_of(const std::string& members) {
    return "[{" + members + "}]";
}

const std::string kLatest = R"("latest":{"filename":"a.zip","size":10,"sha256":"ff"})";

}  // namespace

TEST(ProductList, ReadsRecordsInOrder) {
    const auto list = net::parse_product_list(R"(
      [ {"slug":"a","name":"A","version":"1.2","entrypoint":"bin/a.exe",
         "latest":{"filename":"a.zip","size":9223372036854775807,"sha256":"00ff"}},
        {"name":"B","slug":"b","latest":{"sha256":"","size":-9223372036854775808,"filename":"b"}},
        {"slug":"c","name":"C","version":null,"latest":null,"entrypoint":""},
        {"slug":"a","name":"A twin"} ]
      )");
    ASSERT_TRUE(list);
    const std::vector<net::Entitlement> expected = {
        {"a", "A", "1.2", "bin/a.exe", net::Latest{"a.zip", INT64_MAX, "00ff"}},
        {"b", "B", std::nullopt, "", net::Latest{"b", INT64_MIN, ""}},
        {"c", "C", std::nullopt, "", std::nullopt},
        {"a", "A twin", std::nullopt, "", std::nullopt},
    };
    EXPECT_EQ(*list, expected);
}

TEST(ProductList, ReadingRules) {
    struct Case {
        std::string body;
        bool readable;
    };
    const std::vector<Case> cases = {
        // top level
        {"[]", true},
        {" \t\r\n[] \n", true},
        {"", false},
        {"{}", false},
        {"null", false},
        {R"("[]")", false},
        {"[] []", false},
        {"[],", false},
        {"[", false},
        {"\xEF\xBB\xBF[]", false},
        {"[]\xEF\xBB\xBF", false},
        {std::string("[]\0", 3), false},
        {std::string("[]\0[1]", 6), false},
        {std::string("\0[]", 3), false},
        // elements
        {"[1]", false},
        {"[null]", false},
        {"[[]]", false},
        {R"([{"slug":"a","name":"A"},"x"])", false},
        // required strings, exact-case keys
        {list_of(R"("slug":"a","name":"A")"), true},
        {list_of(R"("name":"A")"), false},
        {list_of(R"("slug":"a")"), false},
        {list_of(R"("Slug":"a","name":"A")"), false},
        {list_of(R"("slug":1,"name":"A")"), false},
        {list_of(R"("slug":null,"name":"A")"), false},
        {list_of(R"("slug":"a","name":["A"])"), false},
        {list_of(R"("s\u006cug":"a","name":"A")"), true},
        // optional members
        {list_of(R"("slug":"a","name":"A","entrypoint":null)"), false},
        {list_of(R"("slug":"a","name":"A","entrypoint":5)"), false},
        {list_of(R"("slug":"a","name":"A","version":1)"), false},
        {list_of(R"("slug":"a","name":"A","version":{})"), false},
        {list_of(R"("slug":"a","name":"A","latest":"a.zip")"), false},
        {list_of(R"("slug":"a","name":"A","latest":[])"), false},
        // inside latest
        {list_of(R"("slug":"a","name":"A",)" + kLatest), true},
        {list_of(R"("slug":"a","name":"A","latest":{"filename":"a","sha256":"f"})"), false},
        {list_of(R"("slug":"a","name":"A","latest":{"size":1,"sha256":"f"})"), false},
        {list_of(R"("slug":"a","name":"A","latest":{"filename":"a","size":1})"), false},
        {list_of(R"("slug":"a","name":"A","latest":{"filename":1,"size":1,"sha256":"f"})"), false},
        {list_of(R"("slug":"a","name":"A","latest":{"filename":"a","size":"1","sha256":"f"})"),
         false},
        {list_of(R"("slug":"a","name":"A","latest":{"filename":"a","size":null,"sha256":"f"})"),
         false},
        {list_of(R"("slug":"a","name":"A","latest":{"filename":"a","size":1.5,"sha256":"f"})"),
         false},
        {list_of(R"("slug":"a","name":"A","latest":{"filename":"a","size":1.0,"sha256":"f"})"),
         false},
        {list_of(R"("slug":"a","name":"A","latest":{"filename":"a","size":1e3,"sha256":"f"})"),
         false},
        {list_of(R"("slug":"a","name":"A","latest":{"filename":"a","size":-1,"sha256":"f"})"),
         true},
        {list_of(R"("slug":"a","name":"A","latest":{"filename":"a","size":-0,"sha256":"f"})"),
         true},
        {list_of(
             R"("slug":"a","name":"A","latest":{"filename":"a","size":9223372036854775808,"sha256":"f"})"),
         false},
        {list_of(
             R"("slug":"a","name":"A","latest":{"filename":"a","size":-9223372036854775809,"sha256":"f"})"),
         false},
        {list_of(
             R"("slug":"a","name":"A","latest":{"filename":"a","size":18446744073709551616,"sha256":"f"})"),
         false},
        {list_of(R"("slug":"a","name":"A","latest":{"filename":"a","size":01,"sha256":"f"})"),
         false},
        {list_of(R"("slug":"a","name":"A","latest":{"filename":"a","size":1,"sha256":"f","x":{}})"),
         true},
        // duplicates of own keys, at both levels
        {list_of(R"("slug":"a","slug":"b","name":"A")"), false},
        {list_of(R"("slug":"a","name":"A","version":null,"version":"1")"), false},
        {list_of(R"("slug":"a","name":"A","latest":null,)" + kLatest), false},
        {list_of(
             R"("slug":"a","name":"A","latest":{"filename":"a","size":1,"size":2,"sha256":"f"})"),
         false},
        {list_of(R"("slug":"a","name":"A","extra":1,"extra":2)"), true},
        // extra keys of any type and depth are skipped
        {list_of(
             R"("slug":"a","name":"A","x":null,"y":true,"z":1.5e300,"w":[{"slug":5}],"v":{"name":{}},"u":"s")"),
         true},
        {list_of(R"("slug":"a","name":"A","deep":)" + std::string(100000, '[') +
                 std::string(100000, ']')),
         true},
        // strings are checked, not repaired
        {list_of("\"slug\":\"\xff\",\"name\":\"A\""), false},
        {list_of(R"("slug":"\ud800","name":"A")"), false},
        {list_of(R"("slug":"\x","name":"A")"), false},
        {list_of("\"slug\":\"a\nb\",\"name\":\"A\""), false},
        {list_of(R"("slug":"\ud83d\ude00","name":"A")"), true},
    };
    for (const auto& c : cases) {
        const auto list = net::parse_product_list(c.body);
        EXPECT_EQ(list.has_value(), c.readable) << c.body.substr(0, 200);
    }
}

TEST(ProductList, TakesStringsAsTheyAre) {
    const auto list =
        net::parse_product_list(R"([{"slug":" a ","name":"Игра \"1\"","entrypoint":" x.exe"}])");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].slug, " a ");
    EXPECT_EQ((*list)[0].name, "Игра \"1\"");
    EXPECT_EQ((*list)[0].entrypoint, " x.exe");
}

TEST(ProductList, ManyProducts) {
    std::string body = "[";
    for (int i = 0; i < 10000; ++i) {
        if (i) body += ",";
        body += R"({"slug":"p)" + std::to_string(i) +
                R"(","name":"P","version":"1.0","latest":{"filename":"p.zip","size":)" +
                std::to_string(i) + R"(,"sha256":"ab"},"tags":["a","b"]})";
    }
    body += "]";
    const auto list = net::parse_product_list(body);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 10000u);
    EXPECT_EQ(list->back().slug, "p9999");
    EXPECT_EQ(list->back().latest->size, 9999);
}

TEST(SessionFile, Reading) {
    struct Case {
        std::string text;
        std::optional<net::Saved> expected;
    };
    const net::Saved saved{"tok", "me@x"};
    const std::vector<Case> cases = {
        {R"({"token":"tok","email":"me@x"})", saved},
        {R"({"email":"me@x","token":"tok"})", saved},
        {" \n\t{ \"token\" : \"tok\" , \"email\" : \"me@x\" }\r\n ", saved},
        {R"({"token":"tok","email":"me@x","theme":{"dark":[true]},"n":1})", saved},
        {R"({"token":"","email":""})", net::Saved{"", ""}},
        {R"({"token":"т\u043e\u043a","email":" я@x "})", net::Saved{"ток", " я@x "}},
        {R"({"token":"tok"})", std::nullopt},
        {R"({"email":"me@x"})", std::nullopt},
        {R"({"token":5,"email":"me@x"})", std::nullopt},
        {R"({"token":"tok","email":null})", std::nullopt},
        {R"({"token":"tok","email":"me@x","token":"tok"})", std::nullopt},
        {R"({"token":"tok","email":"me@x","email":"other"})", std::nullopt},
        {R"({"Token":"tok","email":"me@x"})", std::nullopt},
        {R"([{"token":"tok","email":"me@x"}])", std::nullopt},
        {R"({"token":"tok","email":"me@x"}x)", std::nullopt},
        {R"({"token":"tok","email":"me@x"}{})", std::nullopt},
        {"\xEF\xBB\xBF{\"token\":\"tok\",\"email\":\"me@x\"}", std::nullopt},
        {"{\"token\":\"t\xff\",\"email\":\"me@x\"}", std::nullopt},
        {R"({"token":"tok","email":"me@x")", std::nullopt},
        {"", std::nullopt},
        {std::string(R"({"token":"tok","email":"me@x"})") + '\0' + "junk", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(net::parse_session(c.text), c.expected) << c.text;
}

TEST(SessionFile, WritingIsCompactAndRoundTrips) {
    EXPECT_EQ(net::encode_session({"tok", "me@x"}), R"({"token":"tok","email":"me@x"})");
    const std::vector<net::Saved> samples = {
        {"", ""},
        {"a\"b\\c/d\n\t\x01", " почта@пример.рф "},
        {std::string(5000, 'z'), "e"},
    };
    for (const auto& s : samples) {
        const std::string text = net::encode_session(s);
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(text.find("\\u04"), std::string::npos) << "non-ASCII stays UTF-8";
        EXPECT_EQ(net::parse_session(text), s) << text;
        EXPECT_EQ(text, nlohmann::ordered_json({{"token", s.token}, {"email", s.email}}).dump());
    }
}

TEST(LoginBody, CompactEmailThenPassword) {
    EXPECT_EQ(net::encode_login("a@b", "p\"w\\"), R"({"email":"a@b","password":"p\"w\\"})");
    EXPECT_EQ(net::encode_login("я", "пароль"), "{\"email\":\"я\",\"password\":\"пароль\"}");
    // Bytes that are not UTF-8 are replaced rather than thrown at the caller.
    const std::string odd = net::encode_login("a\xff", "b");
    EXPECT_TRUE(nlohmann::json::accept(odd)) << odd;
}
