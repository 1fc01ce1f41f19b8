#pragma once
// The whole state of the windowed launcher and its per-frame update. UI thread only: workers
// get copies of what they need and report through the message queue.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/messages.hpp"
#include "main/ui_context.hpp"
#include "net/http.hpp"
#include "net/records.hpp"

namespace zel_launcher {

using ContextPtr = std::shared_ptr<UiContext>;

struct App {
    // A stored session opens the library; otherwise the sign-in screen. Without a channel,
    // App makes its own queue.
    App(net::Client client, std::optional<net::Saved> stored);
    App(net::Client client, std::optional<net::Saved> stored, std::pair<Sender, Receiver> channel);

    // Once per frame, between ImGui::NewFrame and ImGui::Render: apply what the workers sent,
    // start the first refresh, draw the current screen.
    void update(const ContextPtr& ctx);
    // The first two steps of update, which need no drawing.
    void apply_messages(const ContextPtr& ctx);
    void apply(Msg message, const ContextPtr& ctx);

    void logout();
    void spawn_login(const ContextPtr& ctx);
    void spawn_load(const ContextPtr& ctx);
    void spawn_launch(const ContextPtr& ctx, net::Entitlement product);

    void login_ui(const ContextPtr& ctx);
    void library_ui(const ContextPtr& ctx);
    void product_card_ui(const ContextPtr& ctx, const net::Entitlement& product);

    net::Client client;
    std::string email_input;
    std::string password_input;
    std::optional<std::string> token;
    std::string account_email;
    std::string status;
    std::vector<net::Entitlement> products;
    Sender tx;
    Receiver rx;
    bool signed_in = false;
    bool status_is_error = false;
    bool busy = false;
    bool refresh_pending = true;
    // Set while a refresh started by Reload runs after a failed install: its list must not
    // wipe the failure text, or the user would never learn why the launch did not happen.
    bool keep_error_notice = false;
};

}  // namespace zel_launcher
