// The rules by which the proxy settings Windows keeps for the user apply to an address: which
// entry of a proxy list serves a scheme, and which addresses the exceptions send direct.

#include "platform/proxy_rules.hpp"

#include <gtest/gtest.h>

namespace rules = zel_launcher::platform::proxy_rules;

TEST(ProxyRules, AddressesAreReadAsTheClientReadsThem) {
    auto a = rules::parse_address("HTTPS://User:pw@Example.ORG/a/b?c");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->scheme, "https");
    EXPECT_EQ(a->host, "example.org");
    EXPECT_EQ(a->port, 443);
    a = rules::parse_address("http://[::1]:8080/x");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->host, "::1");
    EXPECT_EQ(a->port, 8080);
    EXPECT_FALSE(rules::parse_address("http://h:99999999999/"));
    EXPECT_FALSE(rules::parse_address("no scheme"));
    EXPECT_FALSE(rules::parse_address("http:///path"));
}

TEST(ProxyRules, TheListEntryForTheScheme) {
    struct Case {
        const char* list;
        const char* scheme;
        const char* proxy;
    };
    const Case cases[] = {
        {"proxy.corp:8080", "http", "http://proxy.corp:8080"},
        {"proxy.corp:8080", "https", "http://proxy.corp:8080"},  // one proxy for every scheme
        {"http=h1:1;https=h2:2", "https", "http://h2:2"},
        {"http=h1:1;https=h2:2", "http", "http://h1:1"},
        {"HTTPS=h2:2 ; ftp=f:21", "https", "http://h2:2"},
        {"ftp=f:21", "https", ""},                              // none for the scheme: direct
        {"ftp=f:21;socks=s:1080", "https", "socks4://s:1080"},  // SOCKS serves the rest
        {"socks=s:1080;https=h2:2", "https", "http://h2:2"},    // the scheme's own comes first
        {"https=https://h2:443", "https", "https://h2:443"},    // its own scheme is kept
        {"", "http", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules::proxy_for(c.list, c.scheme), c.proxy) << c.list << " for " << c.scheme;
}

TEST(ProxyRules, ExceptionsAndLoopbackGoDirect) {
    struct Case {
        const char* list;
        const char* url;
        bool direct;
    };
    const Case cases[] = {
        {"", "http://example.org/", false},
        {"*.corp.example", "https://files.corp.example/x", true},
        {"*.corp.example", "https://corp.example/x", false},
        {"*.CORP.example", "https://Files.corp.EXAMPLE/x", true},  // letter case
        {"10.*;192.168.1.*", "http://10.1.2.3/", true},
        {"10.*;192.168.1.*", "http://192.168.2.1/", false},
        {"example.org:8080", "http://example.org:8080/", true},
        {"example.org:8080", "http://example.org/", false},
        {"https://example.org", "https://example.org/", true},
        {"https://example.org", "http://example.org/", false},
        {"<local>", "http://intranet/", true},
        {"<local>", "http://intranet.corp/", false},
        {"a.example b.example", "http://b.example/", true},  // blanks separate as well
        // Loopback goes direct, unless the list takes that back.
        {"", "http://127.0.0.1:8080/", true},
        {"", "http://localhost/", true},
        {"", "http://[::1]/", true},
        {"<-loopback>", "http://127.0.0.1:8080/", false},
        {"<-loopback>;127.0.0.1", "http://127.0.0.1:8080/", true},
    };
    for (const Case& c : cases) {
        const auto address = rules::parse_address(c.url);
        ASSERT_TRUE(address) << c.url;
        EXPECT_EQ(rules::bypassed(c.list, *address), c.direct) << "'" << c.list << "' " << c.url;
    }
}
