/*
 * Drives the windowed launcher one frame at a time: queued worker messages change the state first,
 * then the sign-in or library screen is drawn from it. Work that takes long is handed to spawn
 * functions, and its results come back as messages through rx, so the state here is changed on the
 * UI thread alone. signed_in picks the screen, while token decides whether the first refresh may
 * start. Signing in, loading a list, counting the disk and signing out all meet in apply, which
 * has one branch per message type.
 */
#include "main/app.hpp"

#include <imgui.h>

#include <type_traits>
#include <utility>

#include "main/fonts.hpp"
#include "main/texts.hpp"
#include "main/theme.hpp"
#include "net/core/ascii.hpp"
#include "net/service/session_store.hpp"

namespace zel_launcher {

// Sums whatever does not match keep. With 1.0 at 10 bytes, 1.1 at 20 and keep "1.1", the result is
// count 1 and bytes 10; if keep matches nothing on the disk, every version counts as old.
OldVersions old_versions(const net::ProductOnDisk& product, std::string_view keep) {
    OldVersions old;
    for (const net::VersionOnDisk& v : product.versions) {
        if (net::equals_nocase(v.version, keep)) continue;
        ++old.count;
        old.bytes += v.bytes;
    }
    return old;
}

App::App(net::Client client, net::Folders folders, std::optional<net::Saved> stored)
    : App(std::move(client), std::move(folders), std::move(stored), channel()) {}

App::App(net::Client client_, net::Folders folders_, std::optional<net::Saved> stored,
         std::pair<Sender, Receiver> ends)
    : client(std::move(client_)),
      folders(std::move(folders_)),
      tx(std::move(ends.first)),
      rx(std::move(ends.second)) {
    // Without a stored session token stays empty and signed_in false, so the first frame shows the
    // sign-in screen.
    if (stored) {
        token = std::move(stored->token);
        account_email = std::move(stored->email);
        signed_in = true;
    }
}

void App::update(const ContextPtr& ctx) {
    // Must come before the drawing: a message can flip signed_in, and the choice of screen below
    // then already follows it in this frame.
    apply_messages(ctx);

    // The central panel: the whole window, no border or rounding, 20-point margin.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pt(20), pt(20)));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, rgb(palette::kWindowBg));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("##central", nullptr, flags);
    // Begin has already taken these styles, so they are popped here to keep them off the windows
    // and widgets drawn inside. The 3 must match the number of PushStyleVar calls above.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    if (signed_in) {
        library_ui(ctx);
    } else {
        login_ui(ctx);
    }
    ImGui::End();
}

void App::apply_messages(const ContextPtr& ctx) {
    for (Msg& message : rx.recv_all()) apply(std::move(message), ctx);
    // Spent on the first call even when there is no token; a later sign-in starts its own load
    // from the LoggedIn branch.
    if (refresh_pending) {
        refresh_pending = false;
        if (token) spawn_load(ctx);
    }
}

void App::apply(Msg message, const ContextPtr& ctx) {
    // The branches are chosen at compile time by the message's type. There is no final else, so a
    // new Msg alternative without a branch compiles and is silently ignored.
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, msg::LoggedIn>) {
                net::save_token(folders.config, m.saved);
                token = m.saved.token;
                account_email = m.saved.email;
                password_input.clear();
                signed_in = true;
                spawn_load(ctx);
            } else if constexpr (std::is_same_v<M, msg::Products>) {
                offline = false;
                show_products(std::move(m.list));
                notice.settle();
                // Has to follow show_products, because the slugs to count are read from products.
                count_shown(ctx);
            } else if constexpr (std::is_same_v<M, msg::Offline>) {
                // Only the installed ones, which start without the service.
                offline = true;
                show_products(std::move(m.list));
                notice.fail_unless_kept(text::kOfflinePrefix + m.text);
                count_shown(ctx);
            } else if constexpr (std::is_same_v<M, msg::DiskUse>) {
                for (auto& [slug, use] : m.products) {
                    // Counts may finish out of order, so an older one must not overwrite a newer.
                    // If count 2 arrives first, counted becomes 2 and count 1 is then skipped for
                    // that slug. A slug not seen before starts at 0, which lets its first count
                    // through.
                    std::uint64_t& counted = disk_counted_[slug];
                    if (m.counted < counted) continue;
                    counted = m.counted;
                    // Nothing left on the disk: the product's entry goes, but its number in
                    // disk_counted_ stays, so a late older count cannot bring the entry back.
                    if (use.versions.empty() && use.total() == 0) {
                        disk.erase(slug);
                    } else {
                        disk[slug] = std::move(use);
                    }
                }
            } else if constexpr (std::is_same_v<M, msg::FilesChecked>) {
                if (m.verdict == net::FileCheck::Verdict::fine) {
                    needs_repair.erase(m.slug);
                    notice.finish(std::move(m.text));
                } else {
                    // Any verdict but fine is kept per slug until a later check finds the files
                    // fine or a repair completes.
                    needs_repair[m.slug] = m.verdict;
                    notice.fail(std::move(m.text));
                }
            } else if constexpr (std::is_same_v<M, msg::Repaired>) {
                needs_repair.erase(m.slug);
                notice.finish(std::move(m.text));
            } else if constexpr (std::is_same_v<M, msg::Reload>) {
                // The refresh shows its spinner beside the failure that caused it instead of
                // replacing that text.
                start_load(ctx, notice.shows_failure());
            } else if constexpr (std::is_same_v<M, msg::Progress>) {
                notice.progress(std::move(m.text));
            } else if constexpr (std::is_same_v<M, msg::Done>) {
                notice.finish(std::move(m.text));
            } else if constexpr (std::is_same_v<M, msg::Error>) {
                if (m.kind == net::ErrorKind::session_expired) {
                    // logout clears the notice, so the reason has to be set after it or the user
                    // would not see it.
                    logout();
                    notice.inform(text::kSessionExpired);
                } else {
                    notice.fail(std::move(m.text));
                }
            } else if constexpr (std::is_same_v<M, msg::Minimize>) {
                ctx->set_minimized(true);
            } else if constexpr (std::is_same_v<M, msg::Advance>) {
                notice.advance(m.reading);
            } else if constexpr (std::is_same_v<M, msg::Restore>) {
                restore_window(ctx);
            } else if constexpr (std::is_same_v<M, msg::Running>) {
                running = std::move(m.slug);
                notice.progress(std::move(m.text));
            } else if constexpr (std::is_same_v<M, msg::Ended>) {
                // An empty running also differs from a slug, so an end reported after the wait was
                // given up changes neither the window nor the notice.
                if (running != m.slug) return;  // a wait the user left for another launch
                running.reset();
                restore_window(ctx);
                notice.finish(std::move(m.text));
            }
        },
        message);
}

void App::restore_window(const ContextPtr& ctx) {
    ctx->set_minimized(false);
    ctx->focus();
    ctx->request_repaint();
}

void App::show_products(std::vector<net::Entitlement> list) {
    products = std::move(list);
    // All of them, not only the cards in view, so that scrolling bakes nothing.
    for (const net::Entitlement& p : products) {
        want_glyphs(p.name);
        if (p.version) want_glyphs(*p.version);
    }
}

void App::count_shown(const ContextPtr& ctx) {
    // The worker gets its own copy of the slugs, since products belongs to the UI thread and may
    // be replaced while the count runs.
    std::vector<std::string> slugs;
    slugs.reserve(products.size());
    for (const net::Entitlement& p : products) slugs.push_back(p.slug);
    spawn_disk_count(ctx, std::move(slugs));
}

// Forgets the account both on disk and in memory. A pending removal is dropped too, so its
// confirmation cannot reappear at the next sign-in. The disk figures, needs_repair and running are
// left as they are, being about installed products and not the account.
void App::logout() {
    net::clear_token(folders.config);
    token.reset();
    products.clear();
    pending_removal.reset();
    account_email.clear();
    notice.clear();
    signed_in = false;
}

}  // namespace zel_launcher
