// The request conventions: base address, status lines, failure descriptions, headers,
// redirects, and how a transfer that goes wrong is classified.

#include "net/service/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/service/proxied_redirects.hpp"
#include "net/service/raw_server.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace net = zel_launcher::net;
using namespace std::chrono_literals;
using zel_test::RawServer;

namespace {

// The Content-Length of 2 matches the two bytes of {}, so the reply is complete and nothing in it
// can fail a transfer; tests that care about what the client sent use it.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";

// The head of a raw request, header names lowercased, as name -> value.
std::multimap<std::string, std::string> header_lines(const std::string& request) {
    // A multimap keeps repeated headers as separate entries, so count() can tell a header sent
    // once from one sent twice.
    std::multimap<std::string, std::string> out;
    const auto head_end = request.find("\r\n\r\n");
    // Skips the request line and its CRLF. The request must hold a complete head: without a CRLF,
    // npos + 2 would wrap round to 1.
    std::size_t pos = request.find("\r\n") + 2;
    // The CRLF that ends the last header is also the first half of the blank-line mark, so for
    // that line eol equals head_end, pos moves to head_end + 2 and the loop ends.
    while (pos < head_end) {
        const auto eol = request.find("\r\n", pos);
        const std::string line = request.substr(pos, eol - pos);
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        // The cast to unsigned char comes first because std::tolower is undefined for negative
        // values, which a plain char may hold.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        // Drops the one space that follows the colon; further spaces count as part of the value,
        // so a comparison would show them.
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        out.emplace(name, value);
        pos = eol + 2;
    }
    return out;
}

std::string request_line(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

std::string body_of(const std::string& request) {
    // The 4 skips the blank-line mark itself. A request without a body gives an empty string,
    // since substr may start exactly at the end.
    return request.substr(request.find("\r\n\r\n") + 4);
}

// Method and body stay at the defaults of Request; a test that wants a POST sets both afterwards.
// No token and an empty token differ: an empty one is still expected to arrive as a "Bearer "
// header.
net::Request get(std::string url, std::optional<std::string> token = std::nullopt) {
    net::Request r;
    r.url = std::move(url);
    r.bearer_token = std::move(token);
    return r;
}

}  // namespace

TEST(BaseAddress, ReadsTheEnvironmentOnEveryCall) {
    // Holds what base() returns with ZEL_BASE unset. The cases compare against it, so the test
    // needs no copy of the built-in address.
    std::string fallback;
    {
        zel_test::ScopedEnv unset("ZEL_BASE", std::nullopt);
        fallback = net::base();
    }
    // The tests join a base address to paths that begin with a slash, so one at the end of the
    // fallback would double it.
    EXPECT_TRUE(fallback.starts_with("https://")) << fallback;
    EXPECT_FALSE(fallback.ends_with("/")) << fallback;

    struct Case {
        std::string value;
        std::string expected;
        // Windows keeps the environment in UTF-16, where of the invalid texts only a lone
        // surrogate can stand.
        bool on_windows = true;
    };
    // Two outcomes are possible: valid UTF-8 comes back byte for byte, even when empty or useless
    // as an address, and invalid UTF-8 gives the fallback as a whole, with no repair of the bad
    // bytes. The surrogate row also runs on Windows because UTF-16 can hold a lone surrogate.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"", ""},                                  // empty stays empty
        {"http://h/", "http://h/"},                // no slash removed
        {" http://h ", " http://h "},              // not trimmed
        {"http://сервис.рф", "http://сервис.рф"},  // any valid UTF-8
        {"http://h/\xff", fallback, false},        // invalid byte
        {"http://h/\xc0\xaf", fallback, false},    // overlong form
        {"http://h/\xed\xa0\x80", fallback},       // surrogate
        {"http://h/\xd0", fallback, false},        // truncated sequence
    };
    for (const auto& c : cases) {
        if (zel_test::kOnWindows && !c.on_windows) continue;
        // A new value is set for every case within one process, so a base() that remembered its
        // first answer would fail from the second case on.
        zel_test::ScopedEnv env("ZEL_BASE", c.value);
        EXPECT_EQ(net::base(), c.expected) << "ZEL_BASE=" << c.value;
    }
}

TEST(StatusLine, StandardPhraseOrUnknown) {
    // The phrase is looked up by the exact code, so a gap inside a known range gets the
    // placeholder too, as 306 does between 302 and 307. The phrase for 203 is expected without a
    // hyphen.
    const std::vector<std::pair<long, std::string>> cases = {
        {200, "200 OK"},
        {203, "203 Non Authoritative Information"},
        {302, "302 Found"},
        {401, "401 Unauthorized"},
        {403, "403 Forbidden"},
        {413, "413 Payload Too Large"},
        {418, "418 I'm a teapot"},
        {429, "429 Too Many Requests"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {511, "511 Network Authentication Required"},
        {299, "299 <unknown status code>"},
        {306, "306 <unknown status code>"},
        {599, "599 <unknown status code>"},
        {799, "799 <unknown status code>"},
    };
    for (const auto& [code, line] : cases) EXPECT_EQ(net::status_line(code), line);
}

TEST(HttpError, DescribesWithTheAddressWhenKnown) {
    const std::string url = "http://127.0.0.1:1/api/v1/entitlements";
    // An empty address means it is not known, and the "for url (...)" part is then left out
    // entirely rather than shown with empty brackets.
    const std::vector<std::pair<net::HttpError, std::string>> cases = {
        {{net::HttpFailure::Builder, ""}, "builder error"},
        {{net::HttpFailure::Send, url}, "error sending request for url (" + url + ")"},
        {{net::HttpFailure::Redirect, url}, "error following redirect for url (" + url + ")"},
        {{net::HttpFailure::Body, url}, "request or response body error for url (" + url + ")"},
        {{net::HttpFailure::Decode, ""}, "error decoding response body"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.describe(), text);
}

TEST(Send, UnformableRequestsAreNeverSent) {
    // The server is really listening, and the ftp row and all the token rows point at it, so a
    // request that slipped through would turn up in requests().
    RawServer server(zel_test::reply(kOk));
    const auto client = net::client_with_timeout(5s);
    const std::string ok_url = server.base() + "/x";

    struct Case {
        std::string url;
        std::optional<std::string> token;
    };
    // The first rows have a bad address and no token; the rows with ok_url have a good address, so
    // there the token alone must cause the refusal. The row with a NUL passes the length 8 (3 + 1
    // + 4), because a string built from the bare literal would end at "tok".
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"/api/v1/entitlements", std::nullopt},
        {"127.0.0.1/api", std::nullopt},
        {"http://", std::nullopt},
        {"http://:80/api", std::nullopt},
        {"http://exa mple/api", std::nullopt},
        {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/x", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {ok_url, std::string("tok\r\nX-Injected: 1")},
        {ok_url, std::string("tok\nmore")},
        {ok_url, std::string("tok\rmore")},
        {ok_url, std::string("tok\0more", 8)},
        {ok_url, std::string("tok\x01")},
        {ok_url, std::string("tok\x1f")},
        {ok_url, std::string("tok\x7f")},
    };
    for (const auto& c : cases) {
        auto result = net::send(client, get(c.url, c.token));
        ASSERT_FALSE(result.has_value()) << c.url;
        EXPECT_EQ(result.error().kind, net::HttpFailure::Builder) << c.url;
        // The text has no address in it, even for the rows whose address is good.
        EXPECT_EQ(result.error().describe(), "builder error") << c.url;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(Send, TokenBytesAHeaderMayHoldArriveUnchanged) {
    RawServer server(zel_test::reply(kOk));
    const auto client = net::client_with_timeout(5s);
    // The counterpart of the refused tokens: a tab passes although other control characters do
    // not, and so do bytes from 0x80 up, even where they do not form valid UTF-8, as in
    // "\x80\xff".
    const std::vector<std::string> tokens = {"", "a b\tc", "\xd1\x82\xd0\xbe\xd0\xba", "\x80\xff",
                                             "~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}"};
    for (const auto& token : tokens) {
        auto result = net::send(client, get(server.base() + "/e", token));
        ASSERT_TRUE(result.has_value()) << result.error().describe();
        EXPECT_EQ(result->status, 200);
    }
    const auto requests = server.requests();
    // A fatal check, because the loop below indexes requests by the position of the token.
    ASSERT_EQ(requests.size(), tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // The needle runs from one CRLF to the next, so a token that was trimmed, escaped or
        // extended would not match. For the empty token the line must still end in the space after
        // "Bearer". The header name is matched in lower case as sent.
        const auto needle = "\r\nauthorization: Bearer " + tokens[i] + "\r\n";
        EXPECT_NE(requests[i].find(needle), std::string::npos) << requests[i];
    }
}

TEST(Send, SetsOnlyItsOwnHeaders) {
    RawServer server(zel_test::reply(kOk));
    const auto client = net::client_with_timeout(5s);

    ASSERT_TRUE(net::send(client, get(server.base() + "/api/v1/entitlements", "tok")));

    // A body large enough that curl would otherwise ask for "100-continue" first.
    net::Request post;
    post.method = "POST";
    post.url = server.base() + "/api/v1/auth/login";
    // 2 << 20 is 2,097,152 letters, and the JSON around them adds 12 bytes.
    post.json_body = "{\"email\":\"" + std::string(2 << 20, 'a') + "\"}";
    ASSERT_TRUE(net::send(client, post));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);

    EXPECT_EQ(request_line(requests[0]), "GET /api/v1/entitlements HTTP/1.1");
    auto h = header_lines(requests[0]);
    EXPECT_EQ(h.count("authorization"), 1u);
    EXPECT_EQ(h.find("authorization")->second, "Bearer tok");
    // A list of what is allowed rather than of what is forbidden: any header curl adds by itself,
    // such as User-Agent, fails here and is named in the message.
    for (const auto& [name, value] : h)
        EXPECT_TRUE(name == "host" || name == "accept" || name == "authorization") << name;

    EXPECT_EQ(request_line(requests[1]), "POST /api/v1/auth/login HTTP/1.1");
    h = header_lines(requests[1]);
    EXPECT_EQ(h.count("content-type"), 1u);
    EXPECT_EQ(h.find("content-type")->second, "application/json");
    // This request was given no token, so the header must be missing altogether, and nothing may
    // carry over from the GET sent before it with the same client.
    EXPECT_EQ(h.count("authorization"), 0u);
    // Expect is not on this list, so a "100-continue" request for the large body would fail here.
    for (const auto& [name, value] : h)
        EXPECT_TRUE(name == "host" || name == "accept" || name == "content-type" ||
                    name == "content-length")
            << name;
    EXPECT_EQ(body_of(requests[1]), *post.json_body);
}

TEST(Send, SuccessBodyIsReadAndFailureStatusIsYielded) {
    zel_test::LoopbackServer server([](httplib::Server& s) {
        s.Get("/created", [](const httplib::Request&, httplib::Response& res) {
            res.status = 201;
            res.set_content("made", "text/plain");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        s.Get("/teapot", [](const httplib::Request&, httplib::Response& res) { res.status = 418; });
        // A redirect status without a Location is a final answer like any other.
        s.Get("/nowhere",
              [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
    });
    const auto client = net::client_with_timeout(5s);
    // A status outside the success range is a result, not an error, but its body is dropped:
    // /missing sends "not here" and yields "". The 201 row shows that success is wider than 200.
    const std::vector<std::tuple<std::string, long, std::string>> cases = {
        {"/created", 201, "made"},
        {"/missing", 404, ""},
        {"/teapot", 418, ""},
        {"/nowhere", 302, ""},
    };
    for (const auto& [path, status, body] : cases) {
        auto result = net::send(client, get(server.base() + path));
        ASSERT_TRUE(result.has_value()) << path << ": " << result.error().describe();
        EXPECT_EQ(result->status, status) << path;
        EXPECT_EQ(result->body, body) << path;
    }
}

TEST(Send, FailureStatusDoesNotWaitForItsBody) {
    // The head promises a body that never comes; the status alone is the answer.
    RawServer server([](RawServer& self, zel_test::Socket fd, const std::string&) {
        // Only the head is sent. With 100000 bytes promised and the connection held open, a client
        // that tried to read the body would wait for its time limit.
        RawServer::send_all(fd,
                            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100000\r\n\r\n");
        self.hold(fd);
    });
    // The limit of 60 s is twice the 30 s allowed below, so a client that waits for the body until
    // its limit cannot pass by being slow.
    const auto client = net::client_with_timeout(60s);
    const auto started = std::chrono::steady_clock::now();
    auto result = net::send(client, get(server.base() + "/e"));
    ASSERT_TRUE(result.has_value()) << result.error().describe();
    EXPECT_EQ(result->status, 503);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(Send, BrokenTransfersAreClassified) {
    struct Case {
        const char* name;
        RawServer::Script script;
        net::HttpFailure kind;
    };
    // The kind depends on how far the answer got. Before a valid head has arrived, every failure
    // is Send, a timeout included. After it, a broken connection is Body and a timeout is Decode.
    // The chunked row delivers its 5-byte chunk whole; what it lacks is the zero-length chunk that
    // ends a body.
    const std::vector<Case> cases = {
        {"closed without an answer", zel_test::reply(""), net::HttpFailure::Send},
        {"garbage instead of a head", zel_test::reply("hello\r\n\r\n"), net::HttpFailure::Send},
        {"no answer within the time limit",
         [](RawServer& self, zel_test::Socket fd, const std::string&) { self.hold(fd); },
         net::HttpFailure::Send},
        {"body shorter than Content-Length",
         zel_test::reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"),
         net::HttpFailure::Body},
        {"chunked body cut off",
         zel_test::reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"),
         net::HttpFailure::Body},
        {"body stalls past the time limit",
         [](RawServer& self, zel_test::Socket fd, const std::string&) {
             // Four of the promised 100 bytes arrive and then nothing, while the connection stays
             // open, so the time limit is what ends this transfer and not a close.
             RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[1,2");
             self.hold(fd);
         },
         net::HttpFailure::Decode},
    };
    // Short, because the two rows that stall have to run into this limit; the other rows end when
    // the server closes.
    const auto client = net::client_with_timeout(500ms);
    for (const auto& c : cases) {
        RawServer server(c.script);
        const std::string url = server.base() + "/api/v1/entitlements";
        auto result = net::send(client, get(url, "tok"));
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().kind, c.kind) << c.name;
        // A body that ran out of time is described without the address.
        EXPECT_EQ(result.error().url, c.kind == net::HttpFailure::Decode ? "" : url) << c.name;
    }
}

TEST(Send, UnreachableServerIsASendFailure) {
    const std::string url =
        "http://127.0.0.1:" + std::to_string(zel_test::unused_port()) + "/api/v1/entitlements";
    // With no listener on the port the connection itself fails, so no part of an answer exists and
    // the failure is a Send.
    auto result = net::send(net::client_with_timeout(5s), get(url));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().describe(), "error sending request for url (" + url + ")");
}

TEST(Redirects, AuthorizationStaysWithTheOriginalHost) {
    // The handlers run on the servers' threads, so what they record is written under this mutex.
    std::mutex mutex;
    std::vector<std::string> b_seen;  // authorization values the other host received
    std::optional<std::string> landing_auth;
    zel_test::LoopbackServer other([&](httplib::Server& s) {
        s.Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            // get_header_value returns an empty string for a header that is absent, so a request
            // without a token is recorded as "" and still counts as an entry.
            b_seen.push_back(req.get_header_value("authorization"));
            res.set_content("[]", "application/json");
        });
    });
    zel_test::LoopbackServer origin([&](httplib::Server& s) {
        s.Get("/away", [&](const httplib::Request&, httplib::Response& res) {
            // Same machine, other host name: curl must treat it as a foreign host.
            res.set_redirect("http://localhost:" + std::to_string(other.port()) + "/landing", 302);
        });
        s.Get("/here", [](const httplib::Request&, httplib::Response& res) {
            // A relative target keeps the scheme, host and port of the request, so the token may
            // go along.
            res.set_redirect("/landing", 307);
        });
        s.Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            landing_auth = req.get_header_value("authorization");
            res.set_content("[]", "application/json");
        });
    });
    const auto client = net::client_with_timeout(5s);

    auto away = net::send(client, get(origin.base() + "/away", "secret"));
    ASSERT_TRUE(away.has_value()) << away.error().describe();
    EXPECT_EQ(away->status, 200);
    EXPECT_EQ(away->body, "[]");
    // Exactly one entry proves that the other host was reached; without this, a missing token
    // could just mean that no request came.
    ASSERT_EQ(b_seen.size(), 1u);
    EXPECT_EQ(b_seen[0], "");

    auto here = net::send(client, get(origin.base() + "/here", "secret"));
    ASSERT_TRUE(here.has_value()) << here.error().describe();
    // landing_auth is an optional that starts unset, so this fails both when the token was dropped
    // and when /landing was not reached.
    EXPECT_EQ(landing_auth, "Bearer secret");
}

TEST(Redirects, UnfollowableRedirectsFail) {
    zel_test::LoopbackServer server([](httplib::Server& s) {
        // Redirects to itself without end, so it is the limit on the number of redirects that
        // stops it.
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/loop", 302);
        });
        s.Get("/ftp", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("ftp://127.0.0.1/file", 302);
        });
        s.Get("/file", [](const httplib::Request&, httplib::Response& res) {
            // Following this would read a local file on the client's machine at a server's word,
            // so the scheme has to be refused.
            res.set_redirect("file:///etc/passwd", 302);
        });
        s.Get("/malformed", [](const httplib::Request&, httplib::Response& res) {
            // The bracket of the IPv6 host is not closed, so the target cannot be read as an
            // address.
            res.set_redirect("http://[::1", 302);
        });
    });
    const auto client = net::client_with_timeout(5s);
    for (const std::string path : {"/loop", "/ftp", "/file", "/malformed"}) {
        const std::string url = server.base() + path;
        auto result = net::send(client, get(url, "tok"));
        ASSERT_FALSE(result.has_value()) << path;
        // The error names the address first asked for, not the target that could not be followed.
        EXPECT_EQ(result.error().describe(), "error following redirect for url (" + url + ")");
    }
}

TEST(Redirects, TenAreFollowed) {
    zel_test::LoopbackServer server([](httplib::Server& s) {
        s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // The number in the path is how many redirects are still to come: /hop/10 takes ten to
            // reach /hop/0 and its "done", while /hop/11 needs an eleventh and fails.
            const int n = std::stoi(req.matches[1]);
            if (n == 0)
                res.set_content("done", "text/plain");
            else
                res.set_redirect("/hop/" + std::to_string(n - 1), 301);
        });
    });
    const auto client = net::client_with_timeout(5s);
    auto ten = net::send(client, get(server.base() + "/hop/10"));
    ASSERT_TRUE(ten.has_value()) << ten.error().describe();
    EXPECT_EQ(ten->body, "done");
    auto eleven = net::send(client, get(server.base() + "/hop/11"));
    ASSERT_FALSE(eleven.has_value());
    EXPECT_EQ(eleven.error().kind, net::HttpFailure::Redirect);
}

TEST(Redirects, MethodBodyAndTokenChangeAsCurlChangesThem) {
    struct Seen {
        std::string method, body, authorization;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    // One handler serves both servers. It holds references to seen and mutex, which are declared
    // before the servers and so outlive them.
    auto note = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen.push_back({req.method, req.body, req.get_header_value("authorization")});
        res.set_content("{}", "application/json");
    };
    // Takes POST alone, so a redirect that turned the request into a GET would record nothing here
    // and fail the count.
    zel_test::LoopbackServer other([&](httplib::Server& s) { s.Post("/landing", note); });
    zel_test::LoopbackServer origin([&](httplib::Server& s) {
        s.Post(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect("/landing", std::stoi(req.matches[1]));
        });
        // The same host on another port is another origin.
        s.Post("/port", [&](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(other.base() + "/landing", 307);
        });
        // Both methods are registered, so a wrong method is recorded and shows up in the
        // comparison instead of ending as a 404.
        s.Get("/landing", note);
        s.Post("/landing", note);
    });
    struct Row {
        std::string path;
        Seen expected;
    };
    // 301, 302 and 303 turn the POST into a GET without a body; 307 and 308 repeat it unchanged.
    // The token survives all five, since host and port stay the same. The /port row uses 307 as
    // well, so method and body are kept and only the token goes.
    const Row rows[] = {
        {"/status/301", {"GET", "", "Bearer t"}},
        {"/status/302", {"GET", "", "Bearer t"}},
        {"/status/303", {"GET", "", "Bearer t"}},
        {"/status/307", {"POST", "{\"a\":1}", "Bearer t"}},
        {"/status/308", {"POST", "{\"a\":1}", "Bearer t"}},
        {"/port", {"POST", "{\"a\":1}", ""}},
    };
    const auto client = net::client_with_timeout(5s);
    for (const Row& row : rows) {
        net::Request post = get(origin.base() + row.path, "t");
        post.method = "POST";
        post.json_body = R"({"a":1})";
        auto result = net::send(client, post);
        ASSERT_TRUE(result.has_value()) << row.path << ": " << result.error().describe();
        std::lock_guard lock(mutex);
        // One entry per row: the first server's /status and /port handlers record nothing, so only
        // the landing counts.
        ASSERT_EQ(seen.size(), 1u) << row.path;
        EXPECT_EQ(seen[0].method, row.expected.method) << row.path;
        EXPECT_EQ(seen[0].body, row.expected.body) << row.path;
        EXPECT_EQ(seen[0].authorization, row.expected.authorization) << row.path;
        // Emptied for the next row, which again expects its own entry at index 0.
        seen.clear();
    }
}

TEST(Redirects, TheProxyIsChosenForEachAddress) {
    zel_test::ProxiedRedirects redirects;
    zel_test::ScopedEnv http_proxy("http_proxy",
                                   "http://127.0.0.1:" + std::to_string(redirects.proxy_port()));
    zel_test::ScopedEnv no_proxy("no_proxy", "127.0.0.1");
    // Cleared so that a proxy set on the machine running the test cannot take part.
    zel_test::ScopedEnv all_proxy("all_proxy", std::nullopt);
    redirects.expect_each_address_its_own_way(net::client_with_timeout(5s));
}

TEST(SendStreaming, HandsTheBodyToTheSink) {
    const std::string payload(300000, 'z');
    zel_test::LoopbackServer server([&](httplib::Server& s) {
        s.Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(payload, "application/octet-stream");
        });
        s.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "application/octet-stream");
        });
        s.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
            // A chunked answer has no Content-Length, so the sink must be told that the length is
            // unknown.
            res.set_chunked_content_provider("application/octet-stream",
                                             [&](size_t, httplib::DataSink& sink) {
                                                 sink.write(payload.data(), payload.size());
                                                 sink.done();
                                                 return true;
                                             });
        });
        s.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such build", "text/plain");
        });
    });
    const auto client = net::client_with_timeout(5s);

    struct Case {
        std::string path;
        long status;
        int starts;
        // Unknown and zero are different: /empty must report 0, /chunked must report nullopt.
        std::optional<std::uint64_t> length;
        std::string body;
    };
    // /gone expects no start and no data: a failure status is returned as the result, and its text
    // must not reach a sink that may be writing a file.
    const std::vector<Case> cases = {
        {"/sized", 200, 1, payload.size(), payload},
        {"/empty", 200, 1, 0, ""},
        {"/chunked", 200, 1, std::nullopt, payload},
        {"/gone", 404, 0, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Counted rather than flagged, so a second call of on_start for the same body would be
        // noticed.
        int starts = 0;
        std::optional<std::uint64_t> length;
        std::string body;
        net::BodySink sink;
        sink.on_start = [&](std::optional<std::uint64_t> n) {
            ++starts;
            length = n;
        };
        sink.on_data = [&](const char* data, std::size_t size) {
            // The body may come in several pieces, so each is appended; assigning would keep just
            // the last one.
            body.append(data, size);
            return true;
        };
        auto status = net::send_streaming(client, get(server.base() + c.path, "tok"), sink);
        ASSERT_TRUE(status.has_value()) << c.path << ": " << status.error().describe();
        EXPECT_EQ(*status, c.status) << c.path;
        EXPECT_EQ(starts, c.starts) << c.path;
        EXPECT_EQ(length, c.length) << c.path;
        EXPECT_EQ(body, c.body) << c.path;
    }
}

TEST(SendStreaming, SinkCanStopTheTransfer) {
    zel_test::LoopbackServer server([](httplib::Server& s) {
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(1 << 20, 'x'), "application/octet-stream");
        });
    });
    net::BodySink sink;
    // Refuses the first piece, while most of the 1,048,576 bytes are still to come.
    sink.on_data = [](const char*, std::size_t) { return false; };
    const std::string url = server.base() + "/big";
    auto status = net::send_streaming(net::client_with_timeout(5s), get(url), sink);
    ASSERT_FALSE(status.has_value());
    // A stop by the sink is reported like a broken body, address included; the kind alone does not
    // tell a caller which of the two happened.
    EXPECT_EQ(status.error().describe(), "request or response body error for url (" + url + ")");

    // A sink that throws stops the transfer the same way instead of unwinding through curl.
    net::BodySink throwing;
    // Throws before any data is handed over, so this covers the start callback, where the first
    // sink covered the data callback.
    throwing.on_start = [](std::optional<std::uint64_t>) { throw std::bad_alloc(); };
    status = net::send_streaming(net::client_with_timeout(5s), get(url), throwing);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().kind, net::HttpFailure::Body);
}

TEST(Send, RedirectWithoutATargetIsAFinalAnswer) {
    // The Location header is present but its value is empty, unlike /nowhere above, where the
    // header is missing.
    RawServer server(
        zel_test::reply("HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 5\r\n\r\nhello"));
    auto result = net::send(net::client_with_timeout(5s), get(server.base() + "/e"));
    ASSERT_TRUE(result.has_value()) << result.error().describe();
    EXPECT_EQ(result->status, 302);
    // The five bytes of "hello" are dropped, because 302 is not a success.
    EXPECT_EQ(result->body, "");
}

TEST(Client, CopiesShareOneClientAcrossThreads) {
    zel_test::LoopbackServer server([](httplib::Server& s) {
        s.Get("/n", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("1", "text/plain");
        });
    });
    const auto client = net::client();
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Each thread captures its own copy of the client, while server and ok are shared by
        // reference and must live until the threads are joined.
        threads.emplace_back([copy = client, &server, &ok] {
            for (int j = 0; j < 5; ++j) {
                auto r = net::send(copy, get(server.base() + "/n"));
                // Counts a request only if it succeeded in full, so a single failure in any thread
                // leaves the total short of 8 * 5 = 40.
                if (r && r->status == 200 && r->body == "1") ++ok;
            }
        });
    }
    // Joined before the total is read and before the server goes out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 40);
}

TEST(Send, TlsFailureIsASendFailure) {
    // A peer that answers a TLS handshake with plain HTTP.
    RawServer server(zel_test::reply(kOk));
    // The https scheme makes the client open with a TLS handshake, which the plain HTTP reply
    // cannot complete. No HTTP answer has begun by then, hence a Send failure.
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/e";
    auto result = net::send(net::client_with_timeout(5s), get(url, "tok"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().describe(), "error sending request for url (" + url + ")");
}

TEST(Send, PathAndQueryAreEncodedWhereTheyMustBe) {
    RawServer server(zel_test::reply(kOk));
    const auto client = net::client_with_timeout(5s);
    // Holds a space in the path, and a space, a two-byte UTF-8 letter and a quote in the query.
    // They must arrive as %20, %20, %D0%B1 and %22, while the slashes, ? and = that give the
    // address its structure stay as they are.
    const std::string url = server.base() + "/api/v1/products/my game/download?version=1.0 б\"";
    ASSERT_TRUE(net::send(client, get(url)));
    // Escaping the percent sign again would send %2541, and decoding first would send A; neither
    // may happen.
    const std::string ok = server.base() + "/plain/%41?x=%20";  // escapes already there stay
    ASSERT_TRUE(net::send(client, get(ok)));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(request_line(requests[0]),
              "GET /api/v1/products/my%20game/download?version=1.0%20%D0%B1%22 HTTP/1.1");
    EXPECT_EQ(request_line(requests[1]), "GET /plain/%41?x=%20 HTTP/1.1");

    // The error names the address as it was sent.
    const std::string gone = "http://127.0.0.1:" + std::to_string(zel_test::unused_port());
    // Nothing listens on this port, so the request fails and its description can be checked for
    // the escaped space.
    auto result = net::send(client, get(gone + "/a b"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().describe(), "error sending request for url (" + gone + "/a%20b)");
}
