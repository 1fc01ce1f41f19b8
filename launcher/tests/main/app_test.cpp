// App without a window: the message table, the rules of the worker-starting operations and
// the workers themselves, against a real HTTP server on loopback.

#include "main/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/fake_context.hpp"
#include "main/meter_probe.hpp"
#include "main/texts.hpp"
#include "net/service/session_store.hpp"
#include "net/core/sizes.hpp"
#include "net/core/texts.hpp"
#include "net/store/digest.hpp"
#include "net/store/disk_use.hpp"
#include "net/store/product_record.hpp"
#include "net/store/product_store.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace zel_test {
namespace {

using namespace zel_launcher;
using namespace std::chrono_literals;
using Step = net::StepProgress::Step;
using zel_tools::HeadlessUi;

// One product with a build and one whose latest is null. Refresh tests expect both, so a product
// without a build must still reach the list.
const char* kList = R"([{"slug":"hello","name":"Hello","version":"1.2.0","entrypoint":"bin/hello",)"
                    R"("latest":{"filename":"hello.zip","size":10,"sha256":"00"}},)"
                    R"({"slug":"soon","name":"Soon","latest":null}])";

// The service side of the tests: counts requests and can hold the product list back.
struct Service {
    // Raised on the server's threads as the first act of each route, before any wait or refusal. A
    // test that sees lists at 1 therefore knows the request is inside the handler, even while the
    // answer is held back.
    std::atomic<int> logins{0}, lists{0}, downloads{0};
    // Guards hold_list and login_emails, which a test and a handler may touch at the same time.
    // The plain fields below are set by tests before the request that reads them.
    std::mutex mutex;
    std::condition_variable released;
    bool hold_list = false;
    std::vector<std::string> login_emails;
    std::string list_body = kList;
    int list_status = 200;  // the list's answer when the token is accepted
    std::string build;      // served by the download route when set; otherwise it answers 404
    // When set, the build goes out this many bytes every 10 ms, as a slow link brings it.
    std::size_t pace = 0;
    std::atomic<std::uint64_t> sent{0};  // bytes of builds written so far

    // The flag changes under the mutex, so a handler that has just tested it cannot miss the
    // notification. Harmless when nothing waits, which lets the fixture call it at every test's
    // end.
    void release() {
        std::lock_guard lock(mutex);
        hold_list = false;
        released.notify_all();
    }

    void routes(httplib::Server& server) {
        server.Post("/api/v1/auth/login",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        ++logins;
                        auto body = nlohmann::json::parse(req.body);
                        {
                            // The email is noted before the password is looked at, so refused
                            // sign-ins are recorded too. The inner block drops the lock before the
                            // answer is built.
                            std::lock_guard lock(mutex);
                            login_emails.push_back(body.at("email").get<std::string>());
                        }
                        if (body.at("password") == "wrong") {
                            res.status = 401;
                            return;
                        }
                        res.set_content(R"({"token":"tok-1"})", "application/json");
                    });
        server.Get("/api/v1/entitlements",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       ++lists;
                       std::unique_lock lock(mutex);
                       // The predicate is tested before sleeping, so a list that is not held
                       // passes straight through. The token is judged after the wait, which keeps
                       // a rejected session under the same hold as a good one.
                       released.wait(lock, [this] { return !hold_list; });
                       // This one token is refused whatever list_status says; any other is
                       // accepted. That keeps a rejected session apart from a service in trouble,
                       // two cases the launcher must treat differently.
                       if (req.get_header_value("authorization") == "Bearer expired") {
                           res.status = 401;
                           return;
                       }
                       res.status = list_status;
                       res.set_content(list_body, "application/json");
                   });
        server.Get(R"(/api/v1/products/.*/download)",
                   [this](const httplib::Request&, httplib::Response& res) {
                       ++downloads;
                       // With no build set, an install fails with the 404 text that the failed
                       // install test compares word for word.
                       if (build.empty()) {
                           res.status = 404;
                           return;
                       }
                       if (pace == 0) {
                           // The unpaced answer counts the whole build before it is written, so
                           // sent tells how far a transfer came just for paced downloads.
                           sent += build.size();
                           res.set_content(build, "application/octet-stream");
                           return;
                       }
                       res.set_content_provider(
                           build.size(), "application/octet-stream",
                           [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // One piece per call, at most pace bytes; the library calls again
                               // with the next offset until the length is reached. With a pace of
                               // 16 KiB, each 4 MiB take 256 calls, or at least 2.56 seconds.
                               const std::size_t n = std::min(pace, length);
                               std::this_thread::sleep_for(10ms);
                               // A failed write means the client has gone. Returning false ends
                               // the transfer before sent grows, so sent stays below the build's
                               // size when a download was cut off.
                               if (!sink.write(build.data() + offset, n)) return false;
                               sent += n;
                               return true;
                           });
                   });
    }
};

// Member order matters here. The service is built before the server whose routes point to it and
// destroyed after it, and the base address is set once the server has one. Tests create their App
// as a local, so it ends before these members do.
class AppTest : public ::testing::Test {
  protected:
    AppTest()
        : server_([this](httplib::Server& s) { service.routes(s); }),
          base_("ZEL_BASE", server_.base()),
          ctx(std::make_shared<FakeContext>()) {}
    // Runs before the members are destroyed: a handler still waiting on the held list would
    // otherwise keep the server from finishing.
    ~AppTest() override { service.release(); }

    // Without a stored session the App starts on the sign-in screen. Many tests then clear
    // refresh_pending, so that the first frame starts no list request of its own to mix with what
    // they look at.
    App make_app(std::optional<net::Saved> stored = std::nullopt) {
        return App(net::client_with_timeout(10s), home_.folders(), std::move(stored));
    }
    static net::Saved session() { return net::Saved{"tok-1", "demo@zel.local"}; }

    IsolatedHome home_;
    Service service;
    LoopbackServer server_;
    ScopedEnv base_;
    std::shared_ptr<FakeContext> ctx;
};

// The constructor alone starts nothing: busy turns true in the first apply_messages, which uses up
// the pending refresh. Five more frames after the list has arrived must leave the request count at
// 1.
TEST_F(AppTest, StoredSessionOpensLibraryAndRefreshesOnFirstFrameOnly) {
    App app = make_app(session());
    EXPECT_TRUE(app.signed_in);
    EXPECT_EQ(app.account_email, "demo@zel.local");
    EXPECT_TRUE(app.email_input.empty());
    EXPECT_FALSE(app.notice.busy);

    app.apply_messages(ctx);
    EXPECT_TRUE(app.notice.busy);
    EXPECT_EQ(app.notice.status, text::kSyncing);
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_EQ(app.products.size(), 2u);
    EXPECT_EQ(app.notice.status, "");
    for (int i = 0; i < 5; ++i) app.apply_messages(ctx);
    EXPECT_EQ(service.lists.load(), 1);
    EXPECT_GE(ctx->repaints.load(), 1);
}

TEST_F(AppTest, NoStoredSessionMeansNoRequestAtAll) {
    App app = make_app();
    for (int i = 0; i < 3; ++i) app.apply_messages(ctx);
    EXPECT_FALSE(app.signed_in);
    EXPECT_FALSE(app.notice.busy);
    EXPECT_EQ(app.notice.status, "");
    // Time for a worker started by mistake to reach the service before the count is read.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(service.lists.load(), 0);
}

// Messages queued together, and the notice expected after the single frame that applies them.
struct Sequence {
    const char* name;
    std::vector<Msg> messages;
    std::string status;
    bool is_error;
    bool busy;
};

// The notice starts busy and marked as an error, so a field that no message writes shows up as a
// mismatch. Done and Error end busy, while Progress leaves it as it finds it: after an error it
// stays false, after another progress it stays true.
TEST_F(AppTest, MessagesQueuedBetweenFramesAreAllAppliedInOrder) {
    const std::vector<Sequence> cases = {
        {"progress then done", {msg::Progress{"a"}, msg::Done{"b"}}, "b", false, false},
        {"progress then error", {msg::Progress{"a"}, msg::Error{"e"}}, "e", true, false},
        {"error then progress", {msg::Error{"e"}, msg::Progress{"p"}}, "p", false, false},
        {"progress keeps busy", {msg::Progress{"a"}, msg::Progress{"b"}}, "b", false, true},
        {"products empty the notice", {msg::Progress{"a"}, msg::Products{}}, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app = make_app();
        app.refresh_pending = false;
        app.notice.busy = true;
        app.notice.status_is_error = true;
        for (const auto& m : c.messages) app.tx.send(m);
        app.apply_messages(ctx);
        EXPECT_EQ(app.notice.status, c.status);
        EXPECT_EQ(app.notice.status_is_error, c.is_error);
        EXPECT_EQ(app.notice.busy, c.busy);
        // One frame must empty the queue, not take one message and leave the rest for later.
        EXPECT_FALSE(app.rx.try_recv().has_value());
    }
}

// Two workers, both still running, each send one message, the first before the second, and
// both land before the next frame: they must be applied in the order they were sent.
// Promises rather than std::latch: the Windows tool chain's latch can miss its wake-up.
void send_from_two_workers(const Sender& tx, Msg first, Msg second) {
    // The promises and futures are declared before the threads, so the threads are joined first
    // and nothing they use is gone too early. Because of that join, both messages are in the queue
    // when the function returns.
    std::promise<void> first_sent, second_sent;
    std::shared_future<void> first_done = first_sent.get_future().share();
    std::shared_future<void> second_done = second_sent.get_future().share();
    // The sender is copied into each thread, as two separate workers would hold it; the rest is
    // captured by reference.
    std::jthread a([&, tx] {
        tx.send(std::move(first));
        first_sent.set_value();
        second_done.wait();  // still alive while the other sends
    });
    std::jthread b([&, tx] {
        // The second send starts after the first has returned, which fixes the arrival order
        // without relying on sleeps.
        first_done.wait();
        tx.send(std::move(second));
        second_sent.set_value();
    });
}

TEST_F(AppTest, MessagesOfDifferentWorkersAreAppliedInArrivalOrder) {
    {
        SCOPED_TRACE("a stale rejection, then a new sign-in");
        App app = make_app(session());
        app.refresh_pending = false;
        // The order decides the outcome: applied the other way round, the rejection of the old
        // token would sign out the new session and delete its stored token.
        send_from_two_workers(app.tx, msg::Error{"401", net::ErrorKind::session_expired},
                              msg::LoggedIn{net::Saved{"tok-2", "new@zel.local"}});
        app.apply_messages(ctx);
        EXPECT_TRUE(app.signed_in);
        EXPECT_EQ(app.token, "tok-2");
        auto stored = net::load_token(home_.config_dir());
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->token, "tok-2");
        // The sign-in started a refresh, so the block lets that worker finish before the App goes.
        ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    }
    {
        SCOPED_TRACE("an older list, then a newer one");
        App app = make_app(session());
        app.refresh_pending = false;
        // Were the two swapped, the older list would stay on screen. Both lists hold one product,
        // so the slug is what tells them apart.
        send_from_two_workers(app.tx, msg::Products{{net::Entitlement{"old", "Old", {}, "", {}}}},
                              msg::Products{{net::Entitlement{"new", "New", {}, "", {}}}});
        app.apply_messages(ctx);
        ASSERT_EQ(app.products.size(), 1u);
        EXPECT_EQ(app.products[0].slug, "new");
    }
}

// A product missing from the new list must vanish: "old" is neither kept nor merged with "a" and
// "b".
TEST_F(AppTest, ProductsReplaceTheWholeList) {
    App app = make_app(session());
    app.refresh_pending = false;
    app.products = {net::Entitlement{"old", "Old", {}, "", {}}};
    app.tx.send(msg::Products{
        {net::Entitlement{"a", "A", {}, "", {}}, net::Entitlement{"b", "B", {}, "", {}}}});
    app.apply_messages(ctx);
    ASSERT_EQ(app.products.size(), 2u);
    EXPECT_EQ(app.products[0].slug, "a");
    EXPECT_EQ(app.products[1].slug, "b");
}

TEST_F(AppTest, OnlyARejectedSessionSignsOut) {
    // Whatever the text says: only the kind decides.
    for (const std::string text :
         {"ошибка сервера: 401 Unauthorized", "401", "401 ", " 401", "4010", "0401"}) {
        SCOPED_TRACE(text);
        App app = make_app(session());
        app.refresh_pending = false;
        app.notice.busy = true;
        // Each text contains or resembles the status code, yet the kind says it is an ordinary
        // HTTP failure. The session must survive and the text must be shown unchanged as an error.
        app.tx.send(msg::Error{text, net::ErrorKind::http_status});
        app.apply_messages(ctx);
        EXPECT_TRUE(app.signed_in);
        EXPECT_TRUE(app.token.has_value());
        EXPECT_EQ(app.notice.status, text);
        EXPECT_TRUE(app.notice.status_is_error);
        EXPECT_FALSE(app.notice.busy);
    }

    // The second half needs the token on disk as well as in memory, so that the last check proves
    // the file's session was dropped and not merely absent from the start.
    net::save_token(home_.config_dir(), session());
    App app = make_app(session());
    app.refresh_pending = false;
    app.notice.busy = true;
    // Text already typed into the form survives the sign-out, while the account's email, its
    // products and its token go.
    app.email_input = "typed@zel.local";
    app.products = {net::Entitlement{"a", "A", {}, "", {}}};
    app.tx.send(msg::Error{"401", net::ErrorKind::session_expired});
    app.apply_messages(ctx);
    EXPECT_FALSE(app.signed_in);
    EXPECT_FALSE(app.token.has_value());
    EXPECT_TRUE(app.products.empty());
    EXPECT_EQ(app.account_email, "");
    EXPECT_EQ(app.notice.status, text::kSessionExpired);
    EXPECT_FALSE(app.notice.status_is_error);  // shown in the neutral colours
    EXPECT_FALSE(app.notice.busy);
    EXPECT_EQ(app.email_input, "typed@zel.local");
    EXPECT_FALSE(net::load_token(home_.config_dir()).has_value());
}

// The same sign-out as above, but reached through a real worker: the service refuses this token,
// and the refresh turns that answer into the rejection message.
TEST_F(AppTest, RejectedTokenDuringRefreshEndsOnSignInScreen) {
    App app = make_app(net::Saved{"expired", "demo@zel.local"});
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_FALSE(app.signed_in);
    EXPECT_EQ(app.notice.status, text::kSessionExpired);
}

// Busy stays true across the change from signing in to syncing, so no frame between the two shows
// an idle window. The password leaves memory's input field as soon as it has done its work.
TEST_F(AppTest, LoggedInSavesSessionAndStartsRefreshInTheSameFrame) {
    App app = make_app();
    // Cleared so that the refresh seen below can come from the LoggedIn message alone.
    app.refresh_pending = false;
    app.password_input = "secret";
    app.notice.busy = true;
    app.notice.status = text::kSigningIn;
    app.tx.send(msg::LoggedIn{session()});
    app.apply_messages(ctx);
    EXPECT_TRUE(app.signed_in);
    EXPECT_EQ(app.token, "tok-1");
    EXPECT_EQ(app.account_email, "demo@zel.local");
    EXPECT_EQ(app.password_input, "");
    EXPECT_TRUE(app.notice.busy);
    EXPECT_EQ(app.notice.status, text::kSyncing);
    EXPECT_FALSE(app.notice.status_is_error);
    EXPECT_EQ(net::load_token(home_.config_dir()), session());

    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_EQ(app.products.size(), 2u);
    EXPECT_EQ(app.notice.status, "");
}

// An install that fails sends its error and then asks for the list again. The refresh must run,
// hence busy, but it may not cover the error with its own notice, neither when it starts nor when
// the list arrives.
TEST_F(AppTest, FailedInstallStaysVisibleWhileTheListRefreshes) {
    App app = make_app(session());
    app.refresh_pending = false;
    app.notice.busy = true;
    app.tx.send(msg::Error{"Контрольная сумма sha256 не совпала"});
    app.tx.send(msg::Reload{});
    app.apply_messages(ctx);
    EXPECT_TRUE(app.notice.busy);  // the refresh runs
    EXPECT_EQ(app.notice.status, "Контрольная сумма sha256 не совпала");
    EXPECT_TRUE(app.notice.status_is_error);

    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    // One list request: the reload started a single refresh.
    EXPECT_EQ(service.lists.load(), 1);
    EXPECT_EQ(app.products.size(), 2u);
    EXPECT_EQ(app.notice.status, "Контрольная сумма sha256 не совпала");
    EXPECT_TRUE(app.notice.status_is_error);

    // The next ordinary refresh empties the notice as usual.
    app.spawn_load(ctx);
    EXPECT_EQ(app.notice.status, text::kSyncing);
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_EQ(app.notice.status, "");
}

// The counterpart of the test above: with no error on show, a reload uses the ordinary syncing
// text and empties it at the end.
TEST_F(AppTest, ReloadWithoutAFailureShowsTheRefreshNotice) {
    App app = make_app(session());
    app.refresh_pending = false;
    app.tx.send(msg::Reload{});
    app.apply_messages(ctx);
    EXPECT_TRUE(app.notice.busy);
    EXPECT_EQ(app.notice.status, text::kSyncing);
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_EQ(app.notice.status, "");
}

// Closing the window ends App: a worker stuck in a request that would last for the client's
// whole time limit is stopped and joined at once, and says nothing more.
TEST_F(AppTest, EndingAppStopsItsWorkers) {
    {
        std::lock_guard lock(service.mutex);
        service.hold_list = true;
    }
    // The App lives on another thread, so that the test can put a time limit on its destruction.
    // Destroyed here, a worker that would not stop could hold the test for the request's full 300
    // seconds.
    auto owner = std::async(std::launch::async, [&] {
        App app(net::client_with_timeout(300s), home_.folders(), session());
        app.apply_messages(ctx);  // starts the refresh, which the service holds
        EXPECT_EQ(app.workers.running(), 1u);
        // Makes sure the worker is inside the request when the App ends; stopped any earlier, the
        // test would not show that a blocked request can be broken off.
        EXPECT_TRUE(zel_test::wait_until([&] { return service.lists.load() == 1; }));
        // Taken while the App is alive. The returned value is fixed before the destructor runs, so
        // the later comparison catches a repaint asked for during or after the shutdown.
        const int repaints = ctx->repaints.load();
        return repaints;  // App ends here
    });
    // Far below the five minutes the request would otherwise hold the worker.
    ASSERT_EQ(owner.wait_for(60s), std::future_status::ready);
    const int repaints_before_end = owner.get();
    EXPECT_EQ(ctx->repaints.load(), repaints_before_end) << "a stopped worker says nothing";
}

// Restoring also brings the window to the front and asks for a repaint, in this order; minimising
// is a single call. The second list contains the first because the context keeps its calls.
TEST_F(AppTest, MinimizeAndRestoreCommandTheWindow) {
    App app = make_app(session());
    app.refresh_pending = false;
    app.tx.send(msg::Minimize{});
    app.apply_messages(ctx);
    EXPECT_EQ(ctx->calls(), (std::vector<std::string>{"minimize"}));
    app.tx.send(msg::Restore{});
    app.apply_messages(ctx);
    EXPECT_EQ(ctx->calls(), (std::vector<std::string>{"minimize", "restore", "focus", "repaint"}));
}

struct LoginCase {
    const char* email;
    const char* password;
    bool starts;
};

// The input is tested for being blank, with Unicode spaces counted as blank in the email but a
// password of spaces accepted. What is sent is not trimmed: the last case expects the service to
// receive the email with its spaces around it.
TEST_F(AppTest, SignInChecksInputAndSendsTheEmailAsTyped) {
    const std::vector<LoginCase> cases = {
        {"", "pw", false},
        {"   ", "pw", false},
        {"\t\xC2\xA0\xE3\x80\x80", "pw", false},  // tab, no-break space, ideographic space
        {"demo@zel.local", "", false},
        {"demo@zel.local", "   ", true},  // a password of spaces counts as given
        {"  demo@zel.local ", "pw", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.email + "' / '" + c.password + "'");
        // The service outlives the cases, so each one compares with the count from before it.
        const int before = service.logins.load();
        App app = make_app();
        app.refresh_pending = false;
        app.email_input = c.email;
        app.password_input = c.password;
        app.spawn_login(ctx);
        if (!c.starts) {
            EXPECT_EQ(app.notice.status, text::kEnterCredentials);
            EXPECT_TRUE(app.notice.status_is_error);
            EXPECT_FALSE(app.notice.busy);
            continue;
        }
        EXPECT_EQ(app.notice.status, text::kSigningIn);
        EXPECT_FALSE(app.notice.status_is_error);
        EXPECT_TRUE(app.notice.busy);
        // Both conditions are needed. Signing in starts a refresh, so signed_in turns true while
        // busy still holds; waiting for both lets that refresh finish before the App is destroyed.
        ASSERT_TRUE(pump_until(app, ctx, [&] { return app.signed_in && !app.notice.busy; }));
        EXPECT_EQ(service.logins.load(), before + 1);
        std::lock_guard lock(service.mutex);
        EXPECT_EQ(service.login_emails.back(), c.email);
        EXPECT_EQ(app.account_email, c.email);
    }
    std::this_thread::sleep_for(50ms);
    // Two of the six cases are meant to start, and the count over the whole loop confirms that no
    // late request came from the other four.
    EXPECT_EQ(service.logins.load(), 2);  // the refused inputs sent nothing
}

// Busy belongs to the worker already running, which will clear it with its own message. The
// refused input may change the text but must not make the window look idle.
TEST_F(AppTest, MissingInputLeavesARunningSignInBusy) {
    App app = make_app();
    app.refresh_pending = false;
    app.notice.busy = true;
    app.spawn_login(ctx);
    EXPECT_TRUE(app.notice.busy);
    EXPECT_EQ(app.notice.status, text::kEnterCredentials);
}

// The service answers 401 for this password. Unlike a successful sign-in, which empties the
// password field, a refused one leaves both fields as typed, ready to be corrected.
TEST_F(AppTest, FailedSignInKeepsTheFormAndShowsTheError) {
    App app = make_app();
    app.refresh_pending = false;
    app.email_input = "demo@zel.local";
    app.password_input = "wrong";
    app.spawn_login(ctx);
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_FALSE(app.signed_in);
    EXPECT_EQ(app.notice.status, "Неверный email или пароль");
    EXPECT_TRUE(app.notice.status_is_error);
    EXPECT_EQ(app.email_input, "demo@zel.local");
    EXPECT_EQ(app.password_input, "wrong");
}

// Without a token both operations return before they touch the notice. A text and an error mark
// set beforehand would show even a brief reset that was never undone.
TEST_F(AppTest, OperationsWithoutATokenChangeNothing) {
    App app = make_app();
    app.refresh_pending = false;
    app.notice.status = "keep";
    app.notice.status_is_error = true;
    app.spawn_load(ctx);
    app.spawn_launch(
        ctx, net::Entitlement{"hello", "Hello", "1.0", "run", net::Latest{"a.zip", 1, "00"}});
    EXPECT_EQ(app.notice.status, "keep");
    EXPECT_TRUE(app.notice.status_is_error);
    EXPECT_FALSE(app.notice.busy);
    // Gives a worker started by mistake time to act; then the queue, the request counters and the
    // repaint count must all be untouched.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(app.rx.try_recv().has_value());
    EXPECT_EQ(service.lists.load() + service.downloads.load(), 0);
    EXPECT_EQ(ctx->repaints.load(), 0);
}

// Logging out does not stop the refresh, so busy has to stay until that worker's message arrives.
// Clearing it at once would let another operation start beside the first.
TEST_F(AppTest, LogoutWhileAWorkerRunsLeavesBusyUntilItsMessage) {
    net::save_token(home_.config_dir(), session());
    {
        // Held back so that the logout surely falls between the request and its answer.
        std::lock_guard lock(service.mutex);
        service.hold_list = true;
    }
    App app = make_app(session());
    app.apply_messages(ctx);
    ASSERT_TRUE(app.notice.busy);
    app.logout();
    EXPECT_TRUE(app.notice.busy);
    EXPECT_FALSE(app.signed_in);
    EXPECT_EQ(app.notice.status, "");
    EXPECT_FALSE(net::load_token(home_.config_dir()).has_value());

    service.release();
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    // The late list is applied as usual, behind the sign-in screen.
    EXPECT_FALSE(app.signed_in);
    EXPECT_EQ(app.products.size(), 2u);
}

// The launch worker: the messages it sends, in order, raw from the queue.
class LaunchTest : public AppTest {
  protected:
    // Takes messages without applying them, so the App's own state does not react and no follow-up
    // work starts. It ends at Done, Ended or Reload, or at an Error directly after Restore. After
    // 20 seconds it returns what it has, and the comparison in the test then shows what is
    // missing.
    std::vector<std::string> run(App& app, const net::Entitlement& product) {
        app.spawn_launch(ctx, product);
        std::vector<std::string> seen;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            auto m = app.rx.try_recv();
            if (!m) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            // The count of what the product takes on the disk comes when the worker gets to
            // it; DiskTest looks at it.
            if (std::holds_alternative<msg::DiskUse>(*m)) continue;
            seen.push_back(describe(*m));
            if (std::holds_alternative<msg::Done>(*m)) break;
            if (std::holds_alternative<msg::Ended>(*m)) break;
            if (std::holds_alternative<msg::Reload>(*m)) break;
            // An error by itself is not the end, since a failed install sends Reload after it.
            // After Restore it means the program could not start, and no Reload follows. The size
            // test keeps the index from going below zero when the error is the first message.
            if (std::holds_alternative<msg::Error>(*m) && seen.size() > 1 &&
                seen[seen.size() - 2] == "Restore")
                break;
        }
        return seen;
    }

    // Turns a message into one line of text, so that a whole sequence can be compared and printed
    // at once. A download reading of 10 out of 40 becomes "Advance bytes 10/40"; any other step
    // says entries, and an unknown total is a question mark.
    static std::string describe(const Msg& m) {
        return std::visit(
            [](const auto& v) -> std::string {
                using M = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<M, msg::Progress>) return "Progress " + v.text;
                if constexpr (std::is_same_v<M, msg::Done>) return "Done " + v.text;
                if constexpr (std::is_same_v<M, msg::Error>) return "Error " + v.text;
                if constexpr (std::is_same_v<M, msg::Minimize>) return "Minimize";
                if constexpr (std::is_same_v<M, msg::Restore>) return "Restore";
                if constexpr (std::is_same_v<M, msg::Running>) return "Running " + v.text;
                if constexpr (std::is_same_v<M, msg::Ended>) return "Ended " + v.text;
                if constexpr (std::is_same_v<M, msg::Reload>) return "Reload";
                if constexpr (std::is_same_v<M, msg::DiskUse>) return "DiskUse";
                if constexpr (std::is_same_v<M, msg::Advance>) {
                    const auto& r = v.reading;
                    return std::string(r.step == net::StepProgress::Step::download
                                           ? "Advance bytes "
                                           : "Advance entries ") +
                           std::to_string(r.done) + "/" +
                           (r.total ? std::to_string(*r.total) : std::string("?"));
                }
                return "other";
            },
            m);
    }

    // The digest and size here describe no build the tests serve. That does no harm for a product
    // already installed; tests that download one put in the real digest first.
    static net::Entitlement product(const char* version) {
        return net::Entitlement{"demo", "Demo", version, executable_name("run"),
                                net::Latest{"demo.zip", 10, "00"}};
    }
    // An installed build whose executable is exe_content: by default the test product, which
    // follows steps.
    fs::path install(const char* version, const std::string& steps,
                     std::optional<std::string> exe_content = std::nullopt) {
        // Builds the folder by hand, without a download, so no list of its files exists; the disk
        // tests rely on that. The empty .ok file is what makes the folder count as installed.
        const fs::path dir = net::product_dir(home_.apps_dir(), "demo", version);
        fs::create_directories(dir);
        write_file(dir / executable_name("run"), exe_content ? *exe_content : test_product());
        write_file(dir / "steps.txt", steps);
        write_file(dir / ".ok", "");
        return dir;
    }
};

// The step names a relative path, so the file appears in the product's folder only if the program
// was started with that folder as its current one. An installed version needs nothing from the
// service.
TEST_F(LaunchTest, InstalledProductRunsWithTheWindowMinimised) {
    const fs::path dir = install("2.0", "touch ran.txt\n");
    App app = make_app(session());
    app.refresh_pending = false;
    app.notice.status = "before";
    const auto seen = run(app, product("2.0"));
    EXPECT_EQ(seen, (std::vector<std::string>{"Minimize", "Running Работает Demo…",
                                              "Ended Demo завершен"}));
    EXPECT_TRUE(fs::exists(dir / "ran.txt"));  // started in its own folder
    EXPECT_EQ(service.downloads.load(), 0);
}

TEST_F(LaunchTest, AStarterThatEndsAtOnceKeepsTheWindowMinimisedUntilItsProgramEnds) {
    // The starter starts the real program and ends; the program runs until the test lets it go
    // (bounded, so that a failed test leaves no process behind).
    const fs::path dir =
        install("2.0", "start touch program-started; wait release 20000; touch program-finished\n");
    App app = make_app(session());
    app.refresh_pending = false;
    // Not run(), because the test has to write the release file in the middle of the launch.
    app.spawn_launch(ctx, product("2.0"));
    // Messages that arrive while the program runs are marked so; the program is let go half a
    // second after it has started, long after the starter has ended.
    std::vector<std::string> seen;
    std::optional<std::chrono::steady_clock::time_point> started;
    bool released = false;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        if (auto m = app.rx.try_recv()) {
            if (std::holds_alternative<msg::DiskUse>(*m)) continue;
            // Each message carries the state at the moment it is read. An Ended sent when the
            // starter finished would arrive before the release and read "running: Ended", which
            // the comparison below rejects.
            seen.push_back((released ? "" : "running: ") + describe(*m));
            if (std::holds_alternative<msg::Ended>(*m)) break;
            continue;
        }
        if (!started && fs::exists(dir / "program-started"))
            started = std::chrono::steady_clock::now();
        // Counted from the moment the program's file was seen, not from the launch, so a slow
        // start does not shorten the half second.
        if (!released && started && std::chrono::steady_clock::now() > *started + 500ms) {
            write_file(dir / "release", "");
            released = true;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"running: Minimize", "running: Running Работает Demo…",
                                        "Ended Demo завершен"}));
    EXPECT_TRUE(fs::exists(dir / "program-finished")) << "Done came before the program ended";
}

// Starting clears the old error mark at once but keeps the old text until the worker has something
// to say. The product ends with code 3, and that is reported as a normal end.
TEST_F(LaunchTest, StateFollowsTheRunAndTheWindowIsRestoredAndFocused) {
    install("2.0", "exit 3\n");
    App app = make_app(session());
    app.refresh_pending = false;
    app.notice.status = "before";
    app.notice.status_is_error = true;
    app.spawn_launch(ctx, product("2.0"));
    EXPECT_TRUE(app.notice.busy);
    EXPECT_FALSE(app.notice.status_is_error);
    EXPECT_EQ(app.notice.status, "before");  // unchanged until the first message
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_EQ(app.notice.status, "Demo завершен");  // an exit code is not a failure
    EXPECT_FALSE(app.notice.status_is_error);
    EXPECT_EQ(ctx->window_calls(), (std::vector<std::string>{"minimize", "restore", "focus"}));
}

// A product that leaves something running keeps the launcher waiting: the user may stop
// waiting (the product runs on), and may start another installed product meanwhile, which ends
// that wait without a word from it. The product waited for is never started twice.
TEST_F(LaunchTest, TheWaitForARunningProductCanBeLeftAndAnotherProductStarted) {
    // The steps write one file at the start and one at the end, with a wait of up to 20 seconds
    // between them. The test can thus tell a product that runs from one that was ended.
    const fs::path dir = install("2.0", "touch started\nwait release 20000\ntouch finished\n");
    const fs::path other_dir = net::product_dir(home_.apps_dir(), "other", "1.0");
    fs::create_directories(other_dir);
    write_file(other_dir / executable_name("run"), test_product());
    write_file(other_dir / "steps.txt", "touch ran.txt\n");
    write_file(other_dir / ".ok", "");
    const net::Entitlement other{"other", "Other", "1.0", executable_name("run"),
                                 net::Latest{"other.zip", 10, "00"}};
    // Same product under a slug that has no folder, so launching it would mean an install.
    net::Entitlement absent = other;
    absent.slug = "absent";
    App app = make_app(session());
    app.refresh_pending = false;

    app.spawn_launch(ctx, product("2.0"));
    ASSERT_TRUE(pump_until(app, ctx, [&] { return app.running.has_value(); }));
    // The running mark tells that the launcher waits; the file tells that the program itself has
    // got going. The later check that it is not finished needs both.
    ASSERT_TRUE(zel_test::wait_until([&] { return fs::exists(dir / "started"); }));
    EXPECT_TRUE(app.notice.busy);
    EXPECT_FALSE(app.can_launch(product("2.0"), true)) << "the product waited for, a second time";
    EXPECT_TRUE(app.can_launch(other, true));
    EXPECT_FALSE(app.can_launch(absent, false)) << "an install while a product runs";

    app.stop_waiting();
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_EQ(app.notice.status, text::fill(text::kNotWaited, {"Demo"}));
    EXPECT_FALSE(app.notice.status_is_error);
    EXPECT_FALSE(app.running);
    EXPECT_FALSE(fs::exists(dir / "finished")) << "stopping the wait ended the product";
    EXPECT_EQ(ctx->window_calls(), (std::vector<std::string>{"minimize", "restore", "focus"}));

    // Waited for again, then left for another product: only the other's outcome shows, also
    // after the first one has ended.
    fs::remove(dir / "started");
    app.spawn_launch(ctx, product("2.0"));
    ASSERT_TRUE(pump_until(app, ctx, [&] { return app.running == "demo"; }));
    ASSERT_TRUE(zel_test::wait_until([&] { return fs::exists(dir / "started"); }));
    app.spawn_launch(ctx, other);
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_EQ(app.notice.status, "Other завершен");
    EXPECT_TRUE(fs::exists(other_dir / "ran.txt"));
    // Both runs of this product wait for the same file, so this one write lets them go.
    write_file(dir / "release", "");
    ASSERT_TRUE(zel_test::wait_until([&] { return fs::exists(dir / "finished"); }));
    // Time for a late message of the abandoned wait to arrive; the frame after it must leave the
    // other product's outcome in place.
    std::this_thread::sleep_for(300ms);
    app.apply_messages(ctx);
    EXPECT_EQ(app.notice.status, "Other завершен");
    EXPECT_FALSE(app.notice.busy);
}

TEST_F(LaunchTest, ExecutableThatCannotStartRestoresAndReportsWithoutReload) {
    // The .ok file makes the build count as installed, so the launch goes straight to starting it,
    // and the system refuses the content. The literal is split after \x7f because the E that
    // follows would be read as one more hex digit of the escape.
    install("3.0", "",
            std::string("\x7f"
                        "ELF broken",
                        10));
    App app = make_app(session());
    app.refresh_pending = false;
    const auto seen = run(app, product("3.0"));
    ASSERT_EQ(seen.size(), 4u) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen[0], "Minimize");
    EXPECT_EQ(seen[2], "Restore");
    // rfind with position 0 can match at the start only, so this tests the prefix. The system's
    // own error number has to follow somewhere after it.
    EXPECT_EQ(seen[3].rfind(std::string("Error ") + text::kStartFailedPrefix, 0), 0u) << seen[3];
    EXPECT_NE(seen[3].find("(os error "), std::string::npos) << seen[3];
    // Time for a reload to arrive if one were sent wrongly, as the loop below must look at
    // everything that came.
    std::this_thread::sleep_for(50ms);
    // Nothing more but what the product takes on the disk: no reload.
    while (auto m = app.rx.try_recv())
        EXPECT_TRUE(std::holds_alternative<msg::DiskUse>(*m)) << describe(*m);
}

// The service has no build set and answers 404. The window is minimised for a program that is
// about to start, so an install that fails must leave it alone, and the list is asked for again.
TEST_F(LaunchTest, FailedInstallSendsErrorThenReloadAndNeverMinimises) {
    App app = make_app(session());
    app.refresh_pending = false;
    const auto seen = run(app, product("4.0"));
    EXPECT_EQ(seen,
              (std::vector<std::string>{"Progress Загрузка обновления…",
                                        "Error сервер вернул статус 404 Not Found", "Reload"}));
    EXPECT_EQ(service.downloads.load(), 1);
}

TEST_F(LaunchTest, DownloadAndUnpackingTellHowFarTheyHaveCome) {
    std::vector<zel_tools::ZipEntry> entries{
        {.name = executable_name("run"), .content = test_product()},
        {.name = "steps.txt", .content = ""}};
    // With the program and the steps file this makes 41 entries, the total the unpacking readings
    // must show.
    for (int i = 0; i < 39; ++i)
        entries.push_back(
            {.name = "data/" + std::to_string(i), .content = std::string(50000, 'd')});
    service.build = zip_of(entries);
    net::Entitlement p = product("5.0");
    // The real digest, without which the verification would end the launch before unpacking.
    p.latest->sha256 = net::sha256_hex(service.build);
    App app = make_app(session());
    app.refresh_pending = false;
    const auto seen = run(app, p);

    const std::string size = std::to_string(service.build.size());
    // Gives the position of a message, or the number of messages when it is missing, which is why
    // the positions are compared with the size before they are used as indexes.
    auto at = [&](const std::string& s) {
        return std::find(seen.begin(), seen.end(), s) - seen.begin();
    };
    const auto downloading = at("Progress Загрузка обновления…");
    const auto verifying = at("Progress Проверка целостности…");
    const auto unpacking = at("Progress Распаковка и установка…");
    ASSERT_LT(unpacking, static_cast<long>(seen.size())) << ::testing::PrintToString(seen);
    ASSERT_LT(downloading, verifying);
    // Readings stand between a step's text and the next one; the last of each step is the one
    // that completes it (earlier ones may have been replaced in the queue by later ones).
    ASSERT_LT(downloading + 1, verifying);
    for (auto i = downloading + 1; i < verifying; ++i)
        EXPECT_TRUE(seen[i].ends_with("/" + size) && seen[i].starts_with("Advance bytes "))
            << seen[i];
    // Readings may be merged in the queue, but the closing one may not be lost: the line must
    // reach the full size before the next step's text.
    EXPECT_EQ(seen[verifying - 1], "Advance bytes " + size + "/" + size);
    const auto minimize = at("Minimize");
    ASSERT_LT(unpacking + 1, minimize);
    for (auto i = unpacking + 1; i < minimize; ++i)
        EXPECT_TRUE(seen[i].starts_with("Advance entries ") && seen[i].ends_with("/41")) << seen[i];
    EXPECT_EQ(seen[minimize - 1], "Advance entries 41/41");
    EXPECT_EQ(
        std::vector(seen.end() - 3, seen.end()),
        (std::vector<std::string>{"Minimize", "Running Работает Demo…", "Ended Demo завершен"}));
}

// A build of some megabytes that arrives slowly (about 1.6 MB a second).
// The list cannot be had: the installed products, by the records kept beside their builds,
// take its place, and start as they are, without the service.
TEST_F(LaunchTest, AFailedListShowsTheInstalledProductsWhichStartWithoutTheService) {
    const fs::path dir = install("2.0", "touch ran.txt\n");
    // The record names the account that installed the product; it matches session(), so this
    // product may be listed for it.
    net::keep_product_record(home_.apps_dir() / "demo", product("2.0"), "demo@zel.local");
    // A record whose build has gone since is not shown.
    const fs::path gone = net::product_dir(home_.apps_dir(), "gone", "1");
    // The version's folder is there but has no .ok file, so the record has no installed build
    // behind it.
    fs::create_directories(gone);
    net::keep_product_record(
        gone.parent_path(),
        net::Entitlement{"gone", "Gone", "1", "", net::Latest{"g.bin", 1, "00"}}, "demo@zel.local");
    // Another account on this machine installed one too: not this account's to show or start.
    const fs::path theirs = net::product_dir(home_.apps_dir(), "theirs", "1");
    fs::create_directories(theirs);
    // Installed in full and with a record of its own: the account is the one thing that keeps it
    // out of the list.
    write_file(theirs / ".ok", "");
    net::keep_product_record(
        theirs.parent_path(),
        net::Entitlement{"theirs", "Theirs", "1", "", net::Latest{"t.bin", 1, "00"}},
        "someone@zel.local");

    // One way for the list to fail. The four cases cover an error status, a body that cannot be
    // parsed and a missing connection, and each must lead to the same offline list.
    struct Failure {
        const char* what;
        int status;  // 0: nothing listens at the service's address
        std::string body;
        std::string detail;  // how the failure's text begins
    };
    const std::vector<Failure> failures = {
        {"service unavailable", 503, "", "ошибка сервера: 503 Service Unavailable"},
        {"server error", 500, "", "ошибка сервера: 500 Internal Server Error"},
        {"a list that does not read", 200, "[{", "ответ: "},
        {"no connection", 0, "", "сеть: "},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        service.list_status = f.status;
        service.list_body = f.body;
        // Declared before the App, so the changed address outlives it. The address is put back
        // when the object is reset or the iteration ends.
        std::optional<ScopedEnv> away;
        if (f.status == 0)
            away.emplace("ZEL_BASE", "http://127.0.0.1:" + std::to_string(unused_port()));
        App app = make_app(session());
        ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
        EXPECT_TRUE(app.signed_in);
        EXPECT_EQ(app.token, "tok-1");
        ASSERT_EQ(app.products.size(), 1u);
        EXPECT_EQ(app.products[0].slug, "demo");
        EXPECT_EQ(app.products[0].name, "Demo");
        // The notice is the offline prefix followed by the cause. Only the beginning is compared,
        // because the rest of a parser's or network's message is not fixed.
        EXPECT_TRUE(app.notice.status.starts_with(text::kOfflinePrefix + f.detail))
            << app.notice.status;
        EXPECT_TRUE(app.notice.status_is_error);
        // The start without the service and the return of the list are tried in the last case
        // alone, where nothing listens at the address.
        if (f.status != 0) continue;

        // The card's start: no download, no list, the product runs.
        const int lists = service.lists.load();
        const auto seen = run(app, app.products[0]);
        // The same three messages as for any installed product: the record alone carries what the
        // launch needs.
        EXPECT_EQ(seen, (std::vector<std::string>{"Minimize", "Running Работает Demo…",
                                                  "Ended Demo завершен"}));
        EXPECT_TRUE(fs::exists(dir / "ran.txt"));
        EXPECT_EQ(service.downloads.load(), 0);
        EXPECT_EQ(service.lists.load(), lists);

        // The service is back: a refresh brings its list, all of it.
        away.reset();
        // The server's answers are set right again before the refresh, since this case left them
        // at status 0 with an empty body.
        service.list_status = 200;
        service.list_body = kList;
        app.spawn_load(ctx);
        ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
        ASSERT_EQ(app.products.size(), 2u);
        EXPECT_EQ(app.products[0].slug, "hello");
        EXPECT_EQ(app.notice.status, "");
    }
}

// Offline is a session that could not be checked, never one the service refused.
TEST_F(LaunchTest, ARejectedSessionSignsOutThoughInstalledProductsAreKept) {
    // An installed build with a matching record would fill the offline list. The products must
    // still end up empty, which shows that a refused token takes the sign-out path and not the
    // offline one.
    install("2.0", "");
    net::keep_product_record(home_.apps_dir() / "demo", product("2.0"), "demo@zel.local");
    net::save_token(home_.config_dir(), session());
    App app = make_app(net::Saved{"expired", "demo@zel.local"});
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_FALSE(app.signed_in);
    EXPECT_FALSE(app.token.has_value());
    EXPECT_TRUE(app.products.empty());
    EXPECT_EQ(app.notice.status, text::kSessionExpired);
    EXPECT_FALSE(net::load_token(home_.config_dir()).has_value());
}

// The list that arrives gives the builds installed before records were kept one; the refresh
// after a failed list orders the installed products as that list did.
TEST_F(LaunchTest, AListKeepsTheRecordsOfInstalledBuildsInItsOrder) {
    // Zeta stands before alpha on purpose: sorted by name, the two would change places, so the
    // order checked at the end can only come from the list. The third product is announced but not
    // installed.
    service.list_body =
        R"([{"slug":"zeta","name":"Zeta","version":"1","latest":{"filename":"z.bin","size":1,"sha256":"00"}},)"
        R"({"slug":"alpha","name":"Alpha","version":"1","latest":{"filename":"a.bin","size":1,"sha256":"00"}},)"
        R"({"slug":"soon","name":"Soon","version":"1","latest":{"filename":"s.bin","size":1,"sha256":"00"}}])";
    for (const char* slug : {"zeta", "alpha"}) {
        const fs::path dir = net::product_dir(home_.apps_dir(), slug, "1");
        fs::create_directories(dir);
        write_file(dir / ".ok", "");
    }
    App app = make_app(session());
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    ASSERT_EQ(app.products.size(), 3u);
    // The arriving list wrote a record beside each build on the disk. For the product that is not
    // installed it must not even create a folder.
    EXPECT_TRUE(fs::exists(net::product_record_in(home_.apps_dir() / "zeta")));
    EXPECT_TRUE(fs::exists(net::product_record_in(home_.apps_dir() / "alpha")));
    EXPECT_FALSE(fs::exists(home_.apps_dir() / "soon"));

    // Now the list fails and the records take its place: the two installed products remain, in the
    // order the service gave them.
    service.list_status = 503;
    app.spawn_load(ctx);
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    ASSERT_EQ(app.products.size(), 2u);
    EXPECT_EQ(app.products[0].slug, "zeta");
    EXPECT_EQ(app.products[1].slug, "alpha");
}

class StopTest : public LaunchTest {
  protected:
    // Random content does not compress, so the archive stays above 4 MiB. At 16 KiB every 10 ms
    // the transfer lasts over two and a half seconds, long enough to stop it in the middle.
    net::Entitlement slow_build() {
        std::vector<zel_tools::ZipEntry> entries{
            {.name = executable_name("run"), .content = test_product()},
            {.name = "steps.txt", .content = ""},
            {.name = "data.bin", .content = random_bytes(4 << 20)}};
        service.build = zip_of(entries);
        service.pace = 16 << 10;
        net::Entitlement p = product("6.0");
        p.latest->size = service.build.size();
        p.latest->sha256 = net::sha256_hex(service.build);
        return p;
    }
    static std::string random_bytes(std::size_t n) {
        std::string out(n, '\0');
        // A xorshift generator with a fixed start, so each run gets the same bytes. The start must
        // not be zero, as shifts and exclusive-ors of zero give zero for ever.
        std::uint64_t x = 0x9E3779B97F4A7C15u;
        for (char& c : out) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = static_cast<char>(x);
        }
        return out;
    }
    // Applies messages until some bytes of the download are in.
    bool downloading(App& app) {
        // Waiting for a first byte, not just for the step, makes sure that the stop falls into a
        // transfer under way.
        return pump_until(app, ctx, [&] {
            return app.notice.meter && app.notice.meter->step == Step::download &&
                   app.notice.meter->done > 0;
        });
    }
    bool is_installed() const { return net::installed(home_.apps_dir(), "demo", "6.0"); }
};

TEST_F(StopTest, StoppingTheDownloadEndsTheLaunchQuietlyAndTheCardStartsItAgain) {
    const net::Entitlement p = slow_build();
    App app = make_app(session());
    app.refresh_pending = false;
    // A stop with nothing running must leave no mark behind; otherwise the launch on the next line
    // would end at once.
    app.stop_download();  // nothing runs: nothing to stop
    app.spawn_launch(ctx, p);
    ASSERT_TRUE(downloading(app));
    ASSERT_TRUE(app.download_stoppable());
    // The button beside the progress line, clicked.
    {
        HeadlessUi ui;
        // Finds the button in a drawn frame and clicks it there, so the test covers the way from
        // the window to the stop and not just the method behind it.
        const auto button = meter_button(ui, app, ctx);
        ASSERT_TRUE(button.has_value()) << "no stop button while the bytes come";
        click_at(ui, app, ctx, *button);
    }
    EXPECT_FALSE(app.download_stoppable()) << "asked once, the stop is not offered again";

    // Raw from the queue: nothing after the stopped notice, no refresh, the window stays.
    std::vector<std::string> seen;
    // Applied by hand instead of with pump_until, which would take the messages without keeping
    // them. Each is described before it is moved into apply.
    ASSERT_TRUE(wait_until([&] {
        while (auto m = app.rx.try_recv()) {
            seen.push_back(describe(*m));
            app.apply(std::move(*m), ctx);
        }
        return !app.notice.busy;
    }));
    // Time for anything sent after the stopped notice; it would end up behind that notice and fail
    // the check of the last message.
    std::this_thread::sleep_for(100ms);
    while (auto m = app.rx.try_recv()) seen.push_back(describe(*m));
    // What the kept part takes on the disk may still come; DiskTest looks at it.
    std::erase(seen, std::string("DiskUse"));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::string("Done ") + text::kDownloadStopped)
        << ::testing::PrintToString(seen);
    for (const std::string& m : seen) {
        EXPECT_NE(m, "Reload");
        EXPECT_NE(m, "Minimize");
        EXPECT_FALSE(m.starts_with("Error")) << m;
    }
    EXPECT_EQ(app.notice.status, text::kDownloadStopped);
    EXPECT_FALSE(app.notice.status_is_error);
    EXPECT_FALSE(app.notice.meter.has_value());
    EXPECT_TRUE(ctx->window_calls().empty());
    // Sent counts the bytes the server managed to write, so a value below the size proves that the
    // transfer was broken off rather than completed and thrown away.
    EXPECT_LT(service.sent.load(), service.build.size()) << "the download ended mid-way";
    EXPECT_FALSE(is_installed());

    // The card's button: the same launch again, this time to its end.
    app.spawn_launch(ctx, p);
    EXPECT_FALSE(app.download_stoppable()) << "not before the new download reports";
    // The paced download needs seconds by design, hence the longer limit.
    ASSERT_TRUE(pump_until(
        app, ctx, [&] { return !app.notice.busy; }, 60s));
    EXPECT_EQ(app.notice.status, "Demo завершен");
    EXPECT_TRUE(is_installed());
    // One request for the stopped launch and one for the repeated one.
    EXPECT_EQ(service.downloads.load(), 2);
}

// Closing the window during a download still ends the worker without a word, though the
// install's own stop is what ends the download.
TEST_F(StopTest, ClosingDuringADownloadStopsItSilently) {
    // Unlike the stop button, which ends with a notice, closing must leave no closing message at
    // all, neither a Done nor an Error.
    const net::Entitlement p = slow_build();
    auto [tx, rx] = channel();
    // A second receiver on the same queue. The App takes its channel with it, and this one lets
    // the test read what was left after the end.
    Receiver left = rx;
    {
        // With a limit of 300 seconds, the worker's quick end cannot come from the client's own
        // timeout.
        App app(net::client_with_timeout(300s), home_.folders(), session(), {tx, rx});
        app.refresh_pending = false;
        app.spawn_launch(ctx, p);
        ASSERT_TRUE(downloading(app));
    }  // App ends here, stopping and joining the worker
    EXPECT_LT(service.sent.load(), service.build.size()) << "the download ended mid-way";
    // What may remain are readings and step texts sent before the end and not yet applied. The
    // stopped notice or an error would mean that the worker spoke after it was told to end.
    for (const Msg& m : left.recv_all()) {
        const std::string said = describe(m);
        EXPECT_TRUE(said.starts_with("Advance bytes ") || said.starts_with("Progress ")) << said;
    }
    EXPECT_FALSE(is_installed());
}

// The disk's work from the window: the sizes, the removal after its confirmation, the check and
// the repair, each on a worker of its own, against real folders and a real download.
class DiskTest : public LaunchTest {
  protected:
    // Zero versions means that the product has no entry at all, not an entry with an empty list.
    bool counted(App& app, const char* slug, std::size_t versions) {
        return pump_until(app, ctx, [&] {
            const auto it = app.disk.find(slug);
            return versions == 0 ? it == app.disk.end()
                                 : it != app.disk.end() && it->second.versions.size() == versions;
        });
    }
    // The build the service hands out, and the product that announces it.
    net::Entitlement served(const char* version) {
        // The level file is 300,000 equal bytes, which the repair tests compare after the
        // download. The steps file is empty, so the program ends at once when launched.
        service.build = zip_of({{.name = executable_name("run"), .content = test_product()},
                                {.name = "steps.txt", .content = ""},
                                {.name = "data/level.bin", .content = std::string(300000, 'L')}});
        net::Entitlement p = product(version);
        p.latest->size = service.build.size();
        p.latest->sha256 = net::sha256_hex(service.build);
        return p;
    }
    // The first frame's refresh is switched off: its list would replace the products and start
    // counts that these tests have not asked for.
    App signed_in_app() {
        App app = make_app(session());
        app.refresh_pending = false;
        return app;
    }
};

// The number after the counts gives their order. Count 5 sets a to 10 and b to 20; count 4 is
// older, so its 99 is dropped; count 6 has no versions for a, which removes the entry. b stays at
// 20 because the later counts do not name it.
TEST_F(DiskTest, CountsMergeBySlugAndAnOlderCountNeverReplacesANewerOne) {
    App app = signed_in_app();
    const auto use = [](std::uint64_t bytes) {
        net::ProductOnDisk p;
        p.versions.push_back(net::VersionOnDisk{"1.0", bytes, true});
        return p;
    };
    app.apply(msg::DiskUse{{{"a", use(10)}, {"b", use(20)}}, 5}, ctx);
    app.apply(msg::DiskUse{{{"a", use(99)}}, 4}, ctx);  // began before the one above
    EXPECT_EQ(app.disk.at("a").total(), 10u);
    app.apply(msg::DiskUse{{{"a", net::ProductOnDisk{}}}, 6}, ctx);  // removed meanwhile
    EXPECT_FALSE(app.disk.contains("a"));
    EXPECT_EQ(app.disk.at("b").total(), 20u) << "a count of one product leaves the others";
    EXPECT_FALSE(app.notice.busy);
    EXPECT_TRUE(app.notice.status.empty()) << "counting is silent";
}

TEST_F(DiskTest, TheListAndTheOfflineListAreCountedAndSoIsEveryInstall) {
    const fs::path dir = install("2.0", "");
    // A known amount, so the total can be checked from below; the program in the same folder adds
    // to it.
    write_file(dir / "big.bin", std::string(200000, 'x'));
    App app = signed_in_app();
    app.apply(msg::Products{{product("2.0")}}, ctx);
    ASSERT_TRUE(counted(app, "demo", 1));
    EXPECT_GE(app.disk.at("demo").total(), 200000u);
    EXPECT_TRUE(app.disk.at("demo").versions[0].installed);

    // Emptied so that the next wait can be met by a count started by the offline list and not by
    // the earlier result.
    app.disk.clear();
    app.apply(msg::Offline{{product("2.0")}, "сеть: x"}, ctx);
    EXPECT_TRUE(app.offline);
    ASSERT_TRUE(counted(app, "demo", 1));

    // The install of a new version from the card: counted when it is in place.
    app.apply(msg::Products{{product("2.0")}}, ctx);
    EXPECT_FALSE(app.offline);
    const net::Entitlement next = served("3.0");
    app.spawn_launch(ctx, next);
    // The old version stays beside the new one, so the count must show two.
    ASSERT_TRUE(counted(app, "demo", 2));
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_EQ(app.notice.status, "Demo завершен");
}

TEST_F(DiskTest, ARemovalWaitsForItsConfirmationAndLeavesTheProductToBeInstalledAgain) {
    const fs::path kept = install("2.0", "");
    const fs::path old = install("1.0", "");
    // A file the build did not bring. It lets the test see that cancelling touches nothing and
    // that the confirmed removal takes the version's folder with everything in it.
    write_file(old / "save.dat", "the user's");
    App app = signed_in_app();
    const net::Entitlement p = product("2.0");
    app.spawn_disk_count(ctx, {"demo"});
    ASSERT_TRUE(counted(app, "demo", 2));
    // Kept from the count, because the question and the final notice must both show this size, and
    // after the removal it can no longer be measured.
    const std::uint64_t old_bytes = app.disk.at("demo").versions[0].bytes;  // by name: 1.0 first

    // Old versions: asked, cancelled, asked again and confirmed.
    app.ask_remove_old(p);
    ASSERT_TRUE(app.pending_removal.has_value());
    // The version to keep is the one the product announces; the remaining 1.0 is the single old
    // version that the question counts.
    EXPECT_EQ(app.pending_removal->keep, std::optional<std::string>("2.0"));
    EXPECT_EQ(app.pending_removal->versions, 1u);
    EXPECT_EQ(app.pending_removal->bytes, old_bytes);
    EXPECT_FALSE(app.notice.busy) << "nothing starts before the confirmation";
    app.cancel_removal();
    EXPECT_FALSE(app.pending_removal.has_value());
    app.confirm_removal(ctx);  // nothing pending: nothing happens
    EXPECT_FALSE(app.notice.busy);
    EXPECT_TRUE(fs::exists(old / "save.dat"));

    app.ask_remove_old(p);
    app.confirm_removal(ctx);
    EXPECT_TRUE(app.notice.busy);
    EXPECT_EQ(app.notice.status, text::kRemoving);
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_EQ(app.notice.status,
              net::text::fill(net::text::kRemovedOld, {"1", net::taken_size(old_bytes)}));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(net::installed(home_.apps_dir(), "demo", "2.0"));
    ASSERT_TRUE(counted(app, "demo", 1));
    // The kept version is now the only one, so the request opens no question.
    app.ask_remove_old(p);
    EXPECT_FALSE(app.pending_removal.has_value()) << "no old versions left to offer";

    // The whole product.
    const std::uint64_t total = app.disk.at("demo").total();
    app.ask_remove(p);
    ASSERT_TRUE(app.pending_removal.has_value());
    // No version to keep is what tells the removal of the whole product from the removal of its
    // old versions.
    EXPECT_FALSE(app.pending_removal->keep.has_value());
    EXPECT_EQ(app.pending_removal->bytes, total);
    app.confirm_removal(ctx);
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_EQ(app.notice.status,
              net::text::fill(net::text::kRemoved, {"Demo", net::taken_size(total)}));
    EXPECT_FALSE(app.notice.status_is_error);
    // The product's own folder goes too, not just the version inside it.
    EXPECT_FALSE(fs::exists(kept.parent_path()));
    EXPECT_TRUE(counted(app, "demo", 0)) << "the card shows no size any more";
}

TEST_F(DiskTest, NothingOfTheDiskStartsWhileAWorkerRuns) {
    install("2.0", "");
    install("1.0", "");
    App app = signed_in_app();
    const net::Entitlement p = product("2.0");
    // Counted first, because the requests below offer the sizes that this count has found.
    app.spawn_disk_count(ctx, {"demo"});
    ASSERT_TRUE(counted(app, "demo", 2));

    // A removal asked for before the worker started is not carried out by its confirmation.
    app.ask_remove(p);
    app.notice.start(text::kSyncing);  // as a launch or a refresh sets it
    // The notice was set busy by hand, without a worker behind it, so any rise above this number
    // comes from one of the actions below.
    const std::size_t workers = app.workers.running();
    const struct {
        const char* name;
        std::function<void()> act;
    } acts[] = {
        {"remove", [&] { app.ask_remove(p); }},
        {"remove old", [&] { app.ask_remove_old(p); }},
        {"check", [&] { app.spawn_check(ctx, p); }},
        {"repair", [&] { app.spawn_repair(ctx, p); }},
    };
    // Each action must return before it changes the text or starts a worker. With busy set, a
    // second operation on the same folders could otherwise run beside the first.
    for (const auto& a : acts) {
        SCOPED_TRACE(a.name);
        a.act();
        EXPECT_EQ(app.notice.status, text::kSyncing);
        EXPECT_EQ(app.workers.running(), workers);
    }
    // Confirming while busy drops the question instead of keeping it for later: what it showed may
    // no longer be true when the running work is done.
    app.confirm_removal(ctx);
    EXPECT_EQ(app.workers.running(), workers);
    EXPECT_FALSE(app.pending_removal.has_value()) << "asked again once the worker is done";
    EXPECT_TRUE(net::installed(home_.apps_dir(), "demo", "1.0"));
    EXPECT_TRUE(net::installed(home_.apps_dir(), "demo", "2.0"));
}

TEST_F(DiskTest, TheCheckReportsFineThenTheDamageAndTheRepairMendsIt) {
    App app = signed_in_app();
    const net::Entitlement p = served("2.0");
    // Installed through a real download, because that is how the list of files comes to be kept; a
    // folder made by install() has none and could not be checked.
    app.spawn_launch(ctx, p);
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    ASSERT_TRUE(net::installed(home_.apps_dir(), "demo", "2.0"));
    const fs::path dir = net::product_dir(home_.apps_dir(), "demo", "2.0");

    // All fine, with the progress line while it reads.
    app.spawn_check(ctx, p);
    EXPECT_EQ(app.notice.status, net::text::kCheckingFiles);
    std::vector<std::string> seen;
    // The messages are kept as well as applied, so the progress readings can be looked at after
    // the check has ended.
    ASSERT_TRUE(wait_until([&] {
        while (auto m = app.rx.try_recv()) {
            seen.push_back(describe(*m));
            app.apply(std::move(*m), ctx);
        }
        return !app.notice.busy;
    }));
    ASSERT_FALSE(seen.empty());
    // Bytes of all the listed files: the program, the steps and the level.
    const std::string total = "/" + std::to_string(test_product().size() + 300000);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                            [&](const std::string& m) {
                                return m.starts_with("Advance bytes ") && m.ends_with(total);
                            }))
        << "the check's bytes reach the notice's line: " << ::testing::PrintToString(seen);
    EXPECT_EQ(app.notice.status, net::text::kFilesFine);
    EXPECT_FALSE(app.notice.status_is_error);
    EXPECT_FALSE(app.needs_repair.contains("demo"));

    // One file damaged, one missing.
    write_file(dir / "data" / "level.bin", "short");
    fs::remove(dir / "steps.txt");
    app.spawn_check(ctx, p);
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_EQ(app.notice.status, net::text::fill(net::text::kDamagedAndMissing, {"1", "1"}));
    EXPECT_TRUE(app.notice.status_is_error);
    ASSERT_TRUE(app.needs_repair.contains("demo"));

    // Offline the build cannot be had: said so, nothing started.
    app.offline = true;
    // The repair needs the build from the service. Offline it says so and returns without setting
    // busy, and the mark for the needed repair stays for the next attempt.
    app.spawn_repair(ctx, p);
    EXPECT_EQ(app.notice.status, text::kRepairOffline);
    EXPECT_FALSE(app.notice.busy);
    app.offline = false;

    // Not part of the build: the repair must put back what the list names and leave this file as
    // it is.
    write_file(dir / "save.dat", "the user's");
    const int downloads = service.downloads.load();
    app.spawn_repair(ctx, p);
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    // Two files were put back, the damaged one and the missing one; one download served both.
    EXPECT_EQ(app.notice.status, net::text::fill(net::text::kRepaired, {"2"}));
    EXPECT_FALSE(app.needs_repair.contains("demo"));
    EXPECT_EQ(service.downloads.load(), downloads + 1);
    EXPECT_EQ(read_file(dir / "data" / "level.bin"), std::string(300000, 'L'));
    EXPECT_TRUE(fs::exists(dir / "steps.txt"));
    EXPECT_EQ(read_file(dir / "save.dat"), "the user's");
    EXPECT_TRUE(net::installed(home_.apps_dir(), "demo", "2.0"));
}

TEST_F(DiskTest, ABuildInstalledWithoutAListCannotBeCheckedAndIsReinstalled) {
    const fs::path dir = install("2.0", "");  // by hand: no list of files
    App app = signed_in_app();
    const net::Entitlement p = served("2.0");
    app.spawn_check(ctx, p);
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_EQ(app.notice.status, net::text::kCannotCheck);
    EXPECT_TRUE(app.notice.status_is_error);
    ASSERT_EQ(app.needs_repair.count("demo"), 1u);
    // A verdict of its own: nothing is known to be damaged, yet the product is offered for repair,
    // since only a new install can bring the missing list.
    EXPECT_EQ(app.needs_repair.at("demo"), net::FileCheck::Verdict::uncheckable);

    app.spawn_repair(ctx, p);
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_FALSE(app.notice.status_is_error) << app.notice.status;
    EXPECT_EQ(read_file(dir / "data" / "level.bin"), std::string(300000, 'L'));
    // Checked once more because the repair's notice alone would not show that the list of files
    // was written along with the build.
    app.spawn_check(ctx, p);
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_EQ(app.notice.status, net::text::kFilesFine) << "the list is kept now";
}

}  // namespace
}  // namespace zel_test
