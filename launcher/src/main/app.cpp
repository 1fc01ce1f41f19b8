#include "main/app.hpp"

#include <imgui.h>

#include <type_traits>
#include <utility>

#include "main/texts.hpp"
#include "main/theme.hpp"
#include "net/session_store.hpp"
#include "net/texts.hpp"

namespace zel_launcher {

App::App(net::Client client, std::optional<net::Saved> stored)
    : App(std::move(client), std::move(stored), channel()) {}

App::App(net::Client client_, std::optional<net::Saved> stored, std::pair<Sender, Receiver> ends)
    : client(std::move(client_)), tx(std::move(ends.first)), rx(std::move(ends.second)) {
    if (stored) {
        token = std::move(stored->token);
        account_email = std::move(stored->email);
        signed_in = true;
    }
}

void App::update(const ContextPtr& ctx) {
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
    while (auto message = rx.try_recv()) apply(std::move(*message), ctx);
    if (refresh_pending) {
        refresh_pending = false;
        if (token) spawn_load(ctx);
    }
}

void App::apply(Msg message, const ContextPtr& ctx) {
    std::visit(
        [&](auto&& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, msg::LoggedIn>) {
                net::save_token(m.saved);
                token = m.saved.token;
                account_email = m.saved.email;
                password_input.clear();
                status.clear();
                busy = false;
                signed_in = true;
                status_is_error = false;
                spawn_load(ctx);
            } else if constexpr (std::is_same_v<M, msg::Products>) {
                products = std::move(m.list);
                // All of them, not only the cards in view, so that scrolling bakes nothing.
                for (const net::Entitlement& p : products) {
                    want_glyphs(p.name);
                    if (p.version) want_glyphs(*p.version);
                }
                busy = false;
                if (!std::exchange(keep_error_notice, false)) status.clear();
            } else if constexpr (std::is_same_v<M, msg::Reload>) {
                // The refresh shows its spinner beside the failure that caused it instead of
                // replacing that text.
                const bool failure_shown = status_is_error && !status.empty() && token;
                std::string failure = status;
                spawn_load(ctx);
                if (failure_shown) {
                    status = std::move(failure);
                    status_is_error = true;
                    keep_error_notice = true;
                }
            } else if constexpr (std::is_same_v<M, msg::Progress>) {
                keep_error_notice = false;
                status = std::move(m.text);
                status_is_error = false;
            } else if constexpr (std::is_same_v<M, msg::Done>) {
                keep_error_notice = false;
                status = std::move(m.text);
                status_is_error = false;
                busy = false;
            } else if constexpr (std::is_same_v<M, msg::Error>) {
                keep_error_notice = false;
                status_is_error = true;
                busy = false;
                if (m.text == net::text::kUnauthorized) {
                    logout();
                    status = text::kSessionExpired;
                } else {
                    status = std::move(m.text);
                }
            } else if constexpr (std::is_same_v<M, msg::Minimize>) {
                ctx->set_minimized(true);
            } else if constexpr (std::is_same_v<M, msg::Restore>) {
                ctx->set_minimized(false);
                ctx->focus();
                ctx->request_repaint();
            }
        },
        std::move(message));
}

void App::logout() {
    net::clear_token();
    token.reset();
    products.clear();
    account_email.clear();
    status.clear();
    signed_in = false;
    status_is_error = false;
    keep_error_notice = false;
}

}  // namespace zel_launcher
