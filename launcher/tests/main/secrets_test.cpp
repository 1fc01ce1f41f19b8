// The window's workers with a recognisable password and token: neither may reach any output,
// any notice text, or (the password) the session file, which stays owner-only.

#include <gtest/gtest.h>

#include <chrono>

#include "main/fake_context.hpp"
#include "main/app.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace zel_test {
namespace {

using namespace zel_launcher;
using namespace std::chrono_literals;

// The password and the token are distinctive strings, so finding either one as a substring of any
// output means a leak and not a chance match.
const std::string kPassword = "Pw-SECRET-4417";
const std::string kToken = "Tok-SECRET-8812";

TEST(WindowSecrets, NeitherPasswordNorTokenShowUpAnywhere) {
    IsolatedHome home;
    LoopbackServer server([](httplib::Server& s) {
        s.Post("/api/v1/auth/login", [](const httplib::Request& req, httplib::Response& res) {
            if (req.body.find(kPassword + "\"") == std::string::npos) {
                res.status = 401;
                return;
            }
            res.set_content(R"({"token":")" + kToken + R"("})", "application/json");
        });
        s.Get("/api/v1/entitlements", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("authorization") != "Bearer " + kToken) {
                res.status = 401;
                return;
            }
            res.set_content(R"([{"slug":"tool","name":"Tool","latest":)"
                            R"({"filename":"tool","size":1,"sha256":"00"}}])",
                            "application/json");
        });
        s.Get(R"(/api/v1/products/tool/download)",
              [](const httplib::Request&, httplib::Response& res) {
                  res.set_content("not the announced build", "application/octet-stream");
              });
    });
    ScopedEnv base("ZEL_BASE", server.base());
    auto ctx = std::make_shared<FakeContext>();
    App app(net::client_with_timeout(10s), home.folders(), std::nullopt);

    std::vector<std::string> notices;
    auto pump = [&](const std::function<bool()>& done) {
        return pump_until(app, ctx, [&] {
            notices.push_back(app.notice.status);
            return done();
        });
    };

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    app.email_input = "s@zel.local";
    app.password_input = kPassword + "-wrong";
    app.spawn_login(ctx);
    bool wrong_done = pump([&] { return !app.notice.busy; });
    app.password_input = kPassword;
    app.spawn_login(ctx);
    bool signed_in =
        pump([&] { return app.signed_in && !app.notice.busy && !app.products.empty(); });
    bool launched = false;
    if (signed_in) {
        app.spawn_launch(ctx, app.products.front());
        launched = pump([&] { return !app.notice.busy; });
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(wrong_done && signed_in && launched);
    for (const auto& secret : {kPassword, kToken}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << out;
        EXPECT_EQ(err.find(secret), std::string::npos) << err;
        for (const auto& notice : notices) EXPECT_EQ(notice.find(secret), std::string::npos);
    }
    const auto token_file = home.config_dir() / "token.json";
    EXPECT_EQ(read_file(token_file).find(kPassword), std::string::npos);
    EXPECT_TRUE(platform::owner_only(token_file));
}

}  // namespace
}  // namespace zel_test
