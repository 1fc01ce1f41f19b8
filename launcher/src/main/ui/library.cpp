// The library screen: header with the account, refresh and sign-out; the product list, which
// scrolls on its own; the notice box at the bottom.

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "main/app.hpp"
#include "main/fonts.hpp"
#include "main/progress.hpp"
#include "main/texts.hpp"
#include "main/theme.hpp"
#include "main/ui/product_card.hpp"
#include "main/ui/widgets.hpp"

namespace zel_launcher {

namespace {

const ui::NoticeLook kNotice{
    .margin = ImVec2(14, 8), .rounding = 8, .normal_fill = palette::kBoxFill, .spinner_points = 13};

void header(App& app, const ContextPtr& ctx, float width) {
    using namespace palette;
    const ui::ButtonLook sign_out{.caption_size = TextSize::Small,
                                  .text = kAccent,
                                  .fill = std::nullopt,
                                  .border = ui::Stroke{.width = 1.0f, .color = kErrorBorder},
                                  .rounding = 6,
                                  .min_size = ImVec2(0, 0),
                                  .transparent = true};
    const ui::ButtonLook refresh{.caption_size = TextSize::Small,
                                 .text = kLightText,
                                 .fill = kBoxFill,
                                 .border = ui::Stroke{.width = 1.0f, .color = kBoxBorder},
                                 .rounding = 6,
                                 .min_size = ImVec2(0, 0)};
    const ui::BoxLook chip{.fill = kBoxFill,
                           .border = {.width = 1.0f, .color = kBoxBorder},
                           .rounding = 6,
                           .margin = ImVec2(10, 5)};

    const ImVec2 word = ui::text_size(TextSize::Headline, text::kLogoWord);
    const ImVec2 dot = ui::text_size(TextSize::Small, text::kDot);
    const ImVec2 caption = ui::text_size(TextSize::Large, text::kLauncherCaption);
    const ImVec2 out_size = ui::button_size(text::kSignOut, sign_out);
    const ImVec2 refresh_size = ui::button_size(text::kRefresh, refresh);
    const ImVec2 email = ui::text_size(TextSize::Small, app.account_email);
    const ImVec2 online = ui::text_size(TextSize::Tiny, text::kDot);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const ImVec2 chip_content(email.x + spacing + online.x, std::max(email.y, online.y));
    const ImVec2 chip_size = ui::box_size(chip, chip_content);
    const float height =
        std::max({word.y, dot.y, caption.y, out_size.y, refresh_size.y, chip_size.y});

    ui::Row row(width, height);
    row.place_left(word);
    ui::label(TextSize::Headline, kWhite, text::kLogoWord);
    row.place_left(dot);
    ui::label(TextSize::Small, kAccent, text::kDot);
    row.skip_left(6);
    row.place_left(caption);
    ui::label(TextSize::Large, kMutedText, text::kLauncherCaption);

    // Filled from the right edge: sign-out, refresh, then the account chip. The buttons are
    // submitted left to right, the order in which Tab visits them.
    row.place_right(out_size);
    const ImVec2 sign_out_at = ImGui::GetCursorScreenPos();
    row.place_right(refresh_size);
    if (ui::button("##refresh", text::kRefresh, refresh, !app.notice.busy)) app.spawn_load(ctx);
    ImGui::SetCursorScreenPos(sign_out_at);
    const bool sign_out_clicked = ui::button("##sign-out", text::kSignOut, sign_out);
    row.place_right(chip_size);
    {
        ui::FramedBox box(chip, chip_content.x);
        ui::Row inside(chip_content.x, chip_content.y);
        inside.place_right(online);
        ui::label(TextSize::Tiny, kOnline, text::kDot);
        inside.place_right(email);
        ui::label(TextSize::Small, kLightText, app.account_email);
        inside.end();
    }
    row.end();
    // Signing out last, so the rest of the header drew from a consistent state.
    if (sign_out_clicked) app.logout();
}

}  // namespace

void App::library_ui(const ContextPtr& ctx) {
    const float width = ImGui::GetContentRegionAvail().x;
    header(*this, ctx, width);
    ui::space(10);
    ui::separator(width);
    ui::space(10);

    const bool show_notice = !notice.status.empty() || notice.busy;
    std::optional<ui::NoticeMeter> meter;
    if (notice.meter) {
        meter = ui::NoticeMeter{progress_fraction(*notice.meter), progress_text(*notice.meter)};
        // While the bytes come, a stop beside them; verifying and unpacking are not stopped.
        if (download_stoppable()) {
            meter->action = text::kStopDownload;
            meter->widest = widest_progress_text(*notice.meter);
        }
    }
    // While a product runs, a way to stop waiting for it.
    if (running && !meter) meter = ui::NoticeMeter{std::nullopt, "", text::kStopWaiting};
    const ui::NoticeMeter* meter_line = meter ? &*meter : nullptr;
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    float list_height = ImGui::GetContentRegionAvail().y;
    if (show_notice)
        list_height -= spacing + pt(4) +
                       ui::notice_height(kNotice, notice.status, notice.busy, width, meter_line);
    list_height = std::max(list_height, 1.0f);

    // Flattened: Tab goes from the header through the cards to the notice box.
    ImGui::BeginChild("##products", ImVec2(width, list_height), false,
                      ImGuiWindowFlags_NavFlattened);
    if (products.empty()) {
        if (!notice.busy) {
            ui::space(50);
            const float content = std::round(pt(400));
            ui::FramedBox box = ui::centered_card(content);
            ui::centered_label(TextSize::Title, palette::kLightText, text::kNoProducts, content);
        }
    } else {
        // Every card has the same height, so only the visible ones are drawn (and asked whether
        // they are installed) while the scroll range still covers the whole list.
        const float pitch = ui::card_height() + spacing + std::round(pt(8));
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(products.size()), pitch);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                if (static_cast<std::size_t>(i) >= products.size()) break;
                // A copy: a click handler may change App while the loop runs.
                const net::Entitlement product = products[static_cast<std::size_t>(i)];
                ImGui::PushID(i);
                product_card_ui(ctx, product);
                ImGui::PopID();
                ui::space(8);
            }
        }
        clipper.End();
    }
    ImGui::EndChild();

    if (show_notice) {
        ui::space(4);
        if (ui::notice_box(kNotice, notice.status, notice.status_is_error, notice.busy, width,
                           meter_line)) {
            if (running) {
                stop_waiting();
            } else {
                stop_download();
            }
        }
    }
    confirm_ui(ctx);
}

}  // namespace zel_launcher
