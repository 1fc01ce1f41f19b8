#pragma once
// The whole state of the windowed launcher and its per-frame update. UI thread only: workers
// get copies of what they need and report through the message queue.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "main/messages.hpp"
#include "main/notice.hpp"
#include "main/ui_context.hpp"
#include "main/workers.hpp"
#include "net/core/folders.hpp"
#include "net/service/http.hpp"
#include "net/service/records.hpp"

namespace zel_launcher {

using ContextPtr = std::shared_ptr<UiContext>;

struct App {
    // A stored session opens the library; otherwise the sign-in screen. Without a channel,
    // App makes its own queue.
    App(net::Client client, net::Folders folders, std::optional<net::Saved> stored);
    App(net::Client client, net::Folders folders, std::optional<net::Saved> stored,
        std::pair<Sender, Receiver> channel);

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
    // Ends the running launch's download, keeping what arrived; its worker then says
    // text::kDownloadStopped. Only while download_stoppable(); otherwise nothing.
    void stop_download();
    // A download is under way and not yet asked to stop: the bytes are still coming (a
    // reading of the download step that is not complete).
    bool download_stoppable() const;

    void login_ui(const ContextPtr& ctx);
    void library_ui(const ContextPtr& ctx);
    void product_card_ui(const ContextPtr& ctx, const net::Entitlement& product);

    net::Client client;
    net::Folders folders;
    std::string email_input;
    std::string password_input;
    std::optional<std::string> token;
    std::string account_email;
    Notice notice;
    std::vector<net::Entitlement> products;
    Sender tx;
    Receiver rx;
    bool signed_in = false;
    bool refresh_pending = true;

  private:
    // The install of the latest launch watches this; Workers requests it too when the window
    // closes. A fresh one for every launch.
    std::stop_source install_stop_{std::nostopstate};

  public:
    // Declared last: ends first, stopping and joining the workers while the rest still stands.
    Workers workers;

  private:
    void start_load(const ContextPtr& ctx, bool keep_failure);
    void show_products(std::vector<net::Entitlement> list);
};

}  // namespace zel_launcher
