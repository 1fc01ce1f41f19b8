#pragma once
// The whole state of the windowed launcher and its per-frame update. UI thread only: workers
// get copies of what they need and report through the message queue.

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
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

// The versions of a product on the disk other than the one to keep (letter case ignored, as the
// removal ignores it).
struct OldVersions {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
};
OldVersions old_versions(const net::ProductOnDisk& product, std::string_view keep);

// Numbers the counts of the disk in the order they begin; shared with the workers.
using DiskCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// A removal the user has asked for and must still confirm.
struct PendingRemoval {
    std::string slug;
    std::string name;
    // The version that stays when only the old ones go; none: the whole product goes.
    std::optional<std::string> keep;
    std::size_t versions = 0;
    std::uint64_t bytes = 0;
};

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
    // Ends the running launch's or repair's download, keeping what arrived (its worker then
    // says text::kDownloadStopped), or the running check of the files (text::kCheckStopped).
    // Only while download_stoppable(); otherwise nothing.
    void stop_download();
    // A download or a check is under way and not yet asked to stop: the bytes are still coming
    // (a reading of the download step that is not complete; a check reports the bytes it has
    // read as that step, so that its line reads as a download's).
    bool download_stoppable() const;
    // While a launched product runs: the launcher stops waiting for it (the product runs on),
    // the window comes back and the library is free again.
    void stop_waiting();
    // Whether the card of `product` may start it now: when nothing is under way, or while
    // another product runs and is waited for, an installed one (its start then ends that wait;
    // the product waited for is never started twice from its card).
    bool can_launch(const net::Entitlement& product, bool is_installed) const;

    // What the products of the list take on the disk, counted on a worker; the result comes
    // as msg::DiskUse. Silent: the notice and busy stay as they are.
    void spawn_disk_count(const ContextPtr& ctx, std::vector<std::string> slugs);
    // Reads the installed files of the product's announced version on a worker, with the
    // progress line and its stop button. Not while busy.
    void spawn_check(const ContextPtr& ctx, const net::Entitlement& product);
    // Downloads the build again and rewrites the damaged and missing files (all of them when
    // the version could not be checked). Needs the service: offline it says so. Not while busy.
    void spawn_repair(const ContextPtr& ctx, net::Entitlement product);
    // A removal asked for: the whole product, or its versions but the announced one. Nothing
    // happens before confirm_removal; cancel_removal forgets it. Not while busy.
    void ask_remove(const net::Entitlement& product);
    void ask_remove_old(const net::Entitlement& product);
    void confirm_removal(const ContextPtr& ctx);
    void cancel_removal();

    void login_ui(const ContextPtr& ctx);
    void library_ui(const ContextPtr& ctx);
    void product_card_ui(const ContextPtr& ctx, const net::Entitlement& product);
    // The confirmation of a pending removal, over the library.
    void confirm_ui(const ContextPtr& ctx);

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
    // The list came from the kept records: the service could not be reached.
    bool offline = false;
    // What each product takes on the disk, as the last count found it.
    std::map<std::string, net::ProductOnDisk> disk;
    // The products whose last check found damage or could not check: a repair is offered.
    std::map<std::string, net::FileCheck::Verdict> needs_repair;
    std::optional<PendingRemoval> pending_removal;
    // The product the launcher waits for while it runs (its slug).
    std::optional<std::string> running;

  private:
    // The install of the latest launch, the latest check or repair watches this; Workers
    // requests it too when the window closes. A fresh one for every such job.
    std::stop_source install_stop_{std::nostopstate};
    // The wait for the product the latest launch started; Workers requests it when the window
    // closes, the user when the launcher need wait no longer.
    std::stop_source wait_stop_{std::nostopstate};
    DiskCounter disk_counter_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Per slug, the number of the count whose figures `disk` holds.
    std::map<std::string, std::uint64_t> disk_counted_;

  public:
    // Declared last: ends first, stopping and joining the workers while the rest still stands.
    Workers workers;

  private:
    void start_load(const ContextPtr& ctx, bool keep_failure);
    void show_products(std::vector<net::Entitlement> list);
    void restore_window(const ContextPtr& ctx);
    // Counts every product of the list.
    void count_shown(const ContextPtr& ctx);
};

}  // namespace zel_launcher
