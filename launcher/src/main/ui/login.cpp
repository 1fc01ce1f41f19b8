// The sign-in screen: a card centred in the window with the e-mail and password fields, the
// sign-in button, the registration link and the notice box.

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "main/app.hpp"
#include "main/fonts.hpp"
#include "main/texts.hpp"
#include "main/theme.hpp"
#include "main/ui/widgets.hpp"
#include "net/service/http.hpp"

namespace zel_launcher {

namespace {

constexpr float kCardHeight = 380;  // nominal, for vertical centring
constexpr float kContentWidth = 340;

bool enter_pressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

}  // namespace

void App::login_ui(const ContextPtr& ctx) {
    using namespace palette;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() +
                         std::max((avail.y - pt(kCardHeight)) * 0.5f, pt(10)));

    const float width = std::round(pt(kContentWidth));
    ui::FramedBox box = ui::centered_card(width);

    // Logotype: the product word and an accent dot.
    {
        const ImVec2 word = ui::text_size(TextSize::Display, text::kLogoWord);
        const ImVec2 dot = ui::text_size(TextSize::Large, text::kDot);
        ui::Row row(width, std::max(word.y, dot.y));
        row.place_left(word);
        ui::label(TextSize::Display, kWhite, text::kLogoWord);
        row.place_left(dot);
        ui::label(TextSize::Large, kAccent, text::kDot);
        row.end();
    }
    ui::space(20);
    ui::centered_label(TextSize::Caption, kCaptionText, text::kEmailLabel, width);
    ui::space(2);
    const bool email_left = ui::text_field("##email", &email_input, text::kEmailHint, width, false);
    ui::space(10);
    ui::centered_label(TextSize::Caption, kCaptionText, text::kPasswordLabel, width);
    ui::space(2);
    const bool password_left =
        ui::text_field("##password", &password_input, text::kPasswordHint, width, true);
    ui::space(20);

    // A single-line field gives up the focus when Enter is pressed in it. Checked before the
    // button, so a submit by Enter already shows the busy button in this frame.
    if ((email_left || password_left) && enter_pressed()) spawn_login(ctx);

    const ui::ButtonLook sign_in{.caption_size = TextSize::Large,
                                 .text = kWhite,
                                 .fill = kAccent,
                                 .border = std::nullopt,
                                 .rounding = 8,
                                 .min_size = ImVec2(kContentWidth, 38)};
    if (ui::button("##sign-in", notice.busy ? text::kSigningIn : text::kSignInButton, sign_in,
                   !notice.busy))
        spawn_login(ctx);

    ui::space(12);
    {
        const ImVec2 question = ui::text_size(TextSize::Small, text::kNoAccount);
        const ImVec2 link = ui::text_size(TextSize::Body, text::kRegisterLink);
        ui::Row row(width, std::max(question.y, link.y));
        row.place_left(question);
        ui::label(TextSize::Small, kMutedText, text::kNoAccount);
        row.place_left(link);
        if (ui::link("##register", TextSize::Body, text::kRegisterLink))
            ctx->open_url(net::base() + text::kRegisterPath);
        row.end();
    }

    if (!notice.status.empty()) {
        ui::space(12);
        const ui::NoticeLook look{
            .margin = ImVec2(10, 7), .rounding = 6, .normal_fill = kOkFill, .spinner_points = 12};
        ui::notice_box(look, notice.status, notice.status_is_error, notice.busy, width);
    }
}

}  // namespace zel_launcher
