// Sign-in and the product list against a real server on loopback: what is sent, and the
// error text of every way an answer can fail.

#include "net/service/service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/service/raw_server.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace net = zel_launcher::net;
using namespace std::chrono_literals;
using zel_test::RawServer;

namespace {

const std::string kWrongCredentials = "Неверный email или пароль";
const std::string kNoToken = "нет токена";
const std::string kDecodeError = "ответ: error decoding response body";

// A stand-in service whose next answer the test chooses, and which keeps what it received.
class FakeService {
  public:
    FakeService()
        : server_([this](httplib::Server& s) {
              s.Post("/api/v1/auth/login",
                     [this](const httplib::Request& q, httplib::Response& r) { answer(q, r); });
              s.Get("/api/v1/entitlements",
                    [this](const httplib::Request& q, httplib::Response& r) { answer(q, r); });
          }) {}

    void reply(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    httplib::Request last() {
        std::lock_guard lock(mutex_);
        return last_;
    }
    int hits() {
        std::lock_guard lock(mutex_);
        return hits_;
    }
    std::string base() const { return server_.base(); }

  private:
    void answer(const httplib::Request& q, httplib::Response& r) {
        std::lock_guard lock(mutex_);
        last_ = q;
        ++hits_;
        r.status = status_;
        r.set_content(body_, "application/json");
    }

    std::mutex mutex_;
    int status_ = 200;
    std::string body_;
    httplib::Request last_;
    int hits_ = 0;
    zel_test::LoopbackServer server_;
};

std::string header(const httplib::Request& q, const char* name) {
    return q.has_header(name) ? q.get_header_value(name) : std::string("<none>");
}

}  // namespace

TEST(Login, SendsTheCredentialsAsCompactJson) {
    FakeService service;
    zel_test::ScopedEnv base("ZEL_BASE", service.base());
    service.reply(200, R"({"token":"t-1"})");
    const auto client = net::client_with_timeout(5s);

    struct Case {
        std::string email, password;
    };
    const std::vector<Case> cases = {
        {"user@example.com", "hunter2"},
        {" padded@example.com ", "with \"quotes\" and \\backslashes\\"},
        {"пользователь@пример.рф", "пароль-ПАРОЛЬ ёЁ"},
        {"tab\t@x", "line\nbreak\x01control/slash"},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto saved = net::login(client, c.email, c.password);
        ASSERT_TRUE(saved.has_value()) << saved.error();
        EXPECT_EQ(*saved, (net::Saved{"t-1", c.email}));

        const auto q = service.last();
        EXPECT_EQ(q.method, "POST");
        EXPECT_EQ(header(q, "Content-Type"), "application/json");
        EXPECT_EQ(header(q, "Authorization"), "<none>");
        // Compact, email first, non-ASCII as UTF-8 rather than \u escapes.
        EXPECT_EQ(q.body,
                  nlohmann::json::object({{"email", c.email}, {"password", c.password}}).dump());
        EXPECT_TRUE(q.body.starts_with("{\"email\":")) << q.body;
        EXPECT_EQ(q.body.find("\\u04"), std::string::npos) << q.body;
        const auto sent = nlohmann::json::parse(q.body);
        EXPECT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent.at("email"), c.email);
        EXPECT_EQ(sent.at("password"), c.password);
    }
}

TEST(Login, ErrorTextForEveryAnswer) {
    FakeService service;
    zel_test::ScopedEnv base("ZEL_BASE", service.base());
    const auto client = net::client_with_timeout(5s);
    const std::string email = "me@example.com";

    struct Case {
        int status;
        std::string body;
        net::Result<net::Saved> expected;
    };
    const auto ok = [&](std::string token) {
        return net::Result<net::Saved>(net::Saved{token, email});
    };
    const auto err = [](std::string text) {
        // Each text of sign-in comes with its kind: a refusal is a status, the rest are the
        // response's.
        const auto kind =
            text == kWrongCredentials ? net::ErrorKind::http_status : net::ErrorKind::response;
        return net::Result<net::Saved>(std::unexpected(net::Error(kind, text)));
    };
    const std::vector<Case> cases = {
        {200, R"({"token":"abc"})", ok("abc")},
        {200, R"(  {"token":""}  )", ok("")},
        {201, R"({"token":"abc","email":"someone-else@example.com","extra":[1,{"a":null}]})",
         ok("abc")},
        {200, R"({"token":"first","token":"last"})", ok("last")},
        {200, R"({"token":"т\u043e\u043a\u0435\u043d"})", ok("токен")},
        {200, R"({"token":5})", err(kNoToken)},
        {200, R"({"token":null})", err(kNoToken)},
        {200, R"({"token":{"value":"abc"}})", err(kNoToken)},
        {200, R"({"token":["abc"]})", err(kNoToken)},
        {200, R"({"Token":"abc"})", err(kNoToken)},
        {200, R"({"data":{"token":"abc"}})", err(kNoToken)},
        {200, R"({})", err(kNoToken)},
        {200, R"([{"token":"abc"}])", err(kNoToken)},
        {200, R"("abc")", err(kNoToken)},
        {200, R"(null)", err(kNoToken)},
        {200, "", err(kDecodeError)},
        {200, "token=abc", err(kDecodeError)},
        {200, std::string("123\0", 4) + "more", err(kDecodeError)},
        {200, std::string(R"({"token":"abc"})") + '\0', err(kDecodeError)},
        {200, R"({"token":"abc"} trailing)", err(kDecodeError)},
        {200, R"({"token":"abc")", err(kDecodeError)},
        {200, "\xEF\xBB\xBF{\"token\":\"abc\"}", err(kDecodeError)},
        {200, "{\"token\":\"\xff\"}", err(kDecodeError)},
        {400, R"({"token":"abc"})", err(kWrongCredentials)},
        {401, R"({"error":"bad password"})", err(kWrongCredentials)},
        {403, "", err(kWrongCredentials)},
        {404, "", err(kWrongCredentials)},
        {429, "", err(kWrongCredentials)},
        {500, R"({"token":"abc"})", err(kWrongCredentials)},
        {503, "", err(kWrongCredentials)},
    };
    for (const auto& c : cases) {
        service.reply(c.status, c.body);
        EXPECT_EQ(net::login(client, email, "pw"), c.expected) << c.status << " " << c.body;
    }
}

TEST(Entitlements, SendsTheBearerTokenAndReadsTheList) {
    FakeService service;
    zel_test::ScopedEnv base("ZEL_BASE", service.base());
    const auto client = net::client_with_timeout(5s);

    service.reply(200, "[]");
    auto empty = net::entitlements(client, "tok en");
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(service.last().method, "GET");
    EXPECT_EQ(header(service.last(), "Authorization"), "Bearer tok en");

    service.reply(200, R"([
        {"slug":"alpha","name":"Alpha","version":"2.1","entrypoint":"alpha.exe",
         "latest":{"filename":"alpha.zip","size":1048576,"sha256":"ab12"}},
        {"slug":"beta","name":"Beta"},
        {"slug":"alpha","name":"Alpha again","version":null,"latest":null}
    ])");
    auto list = net::entitlements(client, "tok");
    ASSERT_TRUE(list.has_value()) << list.error();
    const std::vector<net::Entitlement> expected = {
        {"alpha", "Alpha", "2.1", "alpha.exe", net::Latest{"alpha.zip", 1048576, "ab12"}},
        {"beta", "Beta", std::nullopt, "", std::nullopt},
        {"alpha", "Alpha again", std::nullopt, "", std::nullopt},
    };
    EXPECT_EQ(*list, expected);
}

TEST(Entitlements, ErrorTextForEveryAnswer) {
    FakeService service;
    zel_test::ScopedEnv base("ZEL_BASE", service.base());
    const auto client = net::client_with_timeout(5s);

    const std::vector<std::tuple<int, std::string, std::string>> cases = {
        {401, "[]", "401"},
        {403, "[]", "ошибка сервера: 403 Forbidden"},
        {404, "", "ошибка сервера: 404 Not Found"},
        {418, "", "ошибка сервера: 418 I'm a teapot"},
        {500, "[]", "ошибка сервера: 500 Internal Server Error"},
        {503, "", "ошибка сервера: 503 Service Unavailable"},
        {200, "", kDecodeError},
        {200, "not json", kDecodeError},
        {200, R"({"slug":"a","name":"A"})", kDecodeError},
        {200, R"([{"slug":"a","name":"A","entrypoint":null}])", kDecodeError},
    };
    for (const auto& [status, body, text] : cases) {
        service.reply(status, body);
        auto result = net::entitlements(client, "tok");
        ASSERT_FALSE(result.has_value()) << status << " " << body;
        EXPECT_EQ(result.error(), text) << status << " " << body;
    }
}

TEST(Service, AddressIsTheBaseFollowedByThePath) {
    // A base ending in "/" gives a double slash, sent as it is.
    RawServer server(zel_test::reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]"));
    zel_test::ScopedEnv base("ZEL_BASE", server.base() + "/");
    const auto client = net::client_with_timeout(5s);
    (void)net::login(client, "a", "b");
    (void)net::entitlements(client, "tok");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].starts_with("POST //api/v1/auth/login HTTP/1.1\r\n")) << requests[0];
    EXPECT_TRUE(requests[1].starts_with("GET //api/v1/entitlements HTTP/1.1\r\n")) << requests[1];
}

TEST(Service, TheDownloadAddressCarriesSlugAndVersionAsValues) {
    zel_test::ScopedEnv base("ZEL_BASE", "https://zel.example");
    const struct {
        const char* slug;
        const char* version;
        const char* address;
    } cases[] = {
        {"hello", "1.2.0", "/api/v1/products/hello/download?version=1.2.0"},
        {"my-app_2", "2.0~rc.1", "/api/v1/products/my-app_2/download?version=2.0~rc.1"},
        // Values that would change the request: another query, a fragment, an escape.
        {"a?b", "1&x=2", "/api/v1/products/a%3Fb/download?version=1%26x%3D2"},
        {"c#d", "5%2F", "/api/v1/products/c%23d/download?version=5%252F"},
        {"e f+g", "1 2+3", "/api/v1/products/e%20f%2Bg/download?version=1%202%2B3"},
        {"привет", "1", "/api/v1/products/%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82/download?version=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net::download_url(c.slug, c.version),
                  std::string("https://zel.example") + c.address)
            << c.slug << " " << c.version;
}

TEST(Service, RequestsThatCannotBeFormedAreNotSent) {
    FakeService service;
    const auto client = net::client_with_timeout(5s);
    {
        zel_test::ScopedEnv base("ZEL_BASE", "");
        EXPECT_EQ(net::login(client, "a", "b"),
                  std::unexpected(std::string("сеть: builder error")));
        EXPECT_EQ(net::entitlements(client, "tok"),
                  std::unexpected(std::string("сеть: builder error")));
    }
    {
        zel_test::ScopedEnv base("ZEL_BASE", "127.0.0.1/relative");
        EXPECT_EQ(net::login(client, "a", "b"),
                  std::unexpected(std::string("сеть: builder error")));
    }
    {
        zel_test::ScopedEnv base("ZEL_BASE", service.base());
        for (const std::string& token :
             std::vector<std::string>{"a\r\nX-Evil: 1", "a\nb", std::string("a\0b", 3)}) {
            EXPECT_EQ(net::entitlements(client, token),
                      std::unexpected(std::string("сеть: builder error")));
        }
    }
    EXPECT_EQ(service.hits(), 0);
}

TEST(Service, TransportFailures) {
    // The stalls end at a short limit; the redirect loop must not, or a busy machine could
    // turn its eleven round trips into a time-out.
    const auto stalling_client = net::client_with_timeout(500ms);
    const auto patient_client = net::client_with_timeout(30s);
    const auto stall = [](RawServer& self, zel_test::Socket fd, const std::string&) {
        self.hold(fd);
    };
    const auto stall_in_body = [](RawServer& self, zel_test::Socket fd, const std::string&) {
        RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[{\"sl");
        self.hold(fd);
    };
    const auto short_body =
        zel_test::reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"token\":\"abc\"}");
    // The peer closes after each answer and says so, so that the client never races the close
    // by sending the next hop on a connection that is already going away.
    const auto loop = zel_test::reply(
        "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

    struct Case {
        const char* name;
        RawServer::Script script;
        std::string login;         // %s stands for the request address
        std::string entitlements;  // likewise
    };
    const std::vector<Case> cases = {
        {"no answer in time", stall, "сеть: error sending request for url (%s)",
         "сеть: error sending request for url (%s)"},
        {"body stalls", stall_in_body, kDecodeError, kDecodeError},
        {"body shorter than announced", short_body,
         "ответ: request or response body error for url (%s)",
         "ответ: request or response body error for url (%s)"},
        {"redirect loop", loop, "сеть: error following redirect for url (%s)",
         "сеть: error following redirect for url (%s)"},
    };
    const auto fill = [](std::string text, const std::string& url) {
        const auto at = text.find("%s");
        if (at != std::string::npos) text.replace(at, 2, url);
        return text;
    };
    for (const auto& c : cases) {
        RawServer server(c.script);
        zel_test::ScopedEnv base("ZEL_BASE", server.base());
        const auto& client =
            std::string_view(c.name) == "redirect loop" ? patient_client : stalling_client;
        auto saved = net::login(client, "a", "b");
        ASSERT_FALSE(saved.has_value()) << c.name;
        EXPECT_EQ(saved.error(), fill(c.login, server.base() + "/api/v1/auth/login")) << c.name;
        auto list = net::entitlements(client, "tok");
        ASSERT_FALSE(list.has_value()) << c.name;
        EXPECT_EQ(list.error(), fill(c.entitlements, server.base() + "/api/v1/entitlements"))
            << c.name;
    }
}

TEST(Service, UnreachableServer) {
    const std::string base = "http://127.0.0.1:" + std::to_string(zel_test::unused_port());
    zel_test::ScopedEnv env("ZEL_BASE", base);
    const auto client = net::client();
    EXPECT_EQ(
        net::login(client, "a", "b"),
        std::unexpected("сеть: error sending request for url (" + base + "/api/v1/auth/login)"));
    EXPECT_EQ(
        net::entitlements(client, "tok"),
        std::unexpected("сеть: error sending request for url (" + base + "/api/v1/entitlements)"));
}
