// The confirmation of a removal the user asked for: a box over the library, which it shuts off
// until it is answered. It names the product and what goes, and warns that the user's saved
// games go with it; nothing is removed before its "Удалить".

#include <imgui.h>

#include <cmath>
#include <string>

#include "main/app.hpp"
#include "main/fonts.hpp"
#include "main/texts.hpp"
#include "main/theme.hpp"
#include "main/ui/widgets.hpp"
#include "net/core/sizes.hpp"

namespace zel_launcher {

namespace {

using namespace palette;

constexpr const char* kPopup = "##confirm-removal";
const ui::BoxLook kBox{.fill = kBoxFill,
                       .border = {.width = 1.0f, .color = kBoxBorder},
                       .rounding = 12,
                       .margin = ImVec2(20, 18)};
const ui::ButtonLook kCancelLook{.caption_size = TextSize::Small,
                                 .text = kLightText,
                                 .fill = kDarkFill,
                                 .border = ui::Stroke{.width = 1.0f, .color = kBoxBorder},
                                 .rounding = 6,
                                 .min_size = ImVec2(90, 36)};
const ui::ButtonLook kRemoveLook{.caption_size = TextSize::Medium,
                                 .text = kWhite,
                                 .fill = kAccent,
                                 .border = std::nullopt,
                                 .rounding = 8,
                                 .min_size = ImVec2(110, 36)};

std::string title_of(const PendingRemoval& r) {
    return text::fill(r.keep ? text::kConfirmRemoveOld : text::kConfirmRemove, {r.name});
}

std::string size_line(const PendingRemoval& r) {
    if (!r.keep) return text::fill(text::kProductTakes, {net::taken_size(r.bytes)});
    return text::fill(text::kOldVersionsTake,
                      {std::to_string(r.versions), net::taken_size(r.bytes), *r.keep});
}

}  // namespace

void App::confirm_ui(const ContextPtr& ctx) {
    const bool open = ImGui::IsPopupOpen(kPopup);
    if (!pending_removal && !open) return;
    if (pending_removal && !open) ImGui::OpenPopup(kPopup);

    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, pt(12));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0, 0, 0, 0));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration |
                                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings;
    const bool shown = ImGui::BeginPopupModal(kPopup, nullptr, flags);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    if (!shown) return;
    // Forgotten meanwhile (a sign-out): the box goes with it.
    if (!pending_removal) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }

    // The library dimmed at once (the theme turns the toolkit's fading dimming off).
    {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        const ImVec2 end(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->PushClipRect(viewport->Pos, end, false);
        draw->AddRectFilled(viewport->Pos, end, IM_COL32(0, 0, 0, 150));
        draw->PopClipRect();
    }
    const PendingRemoval& removal = *pending_removal;
    const float content = std::round(pt(420));
    bool cancel = false, remove = false;
    {
        ui::FramedBox box(kBox, content);
        ui::wrapped_label(TextSize::Title, kWhite, title_of(removal), content);
        ui::space(6);
        ui::wrapped_label(TextSize::Small, kLightText, size_line(removal), content);
        ui::wrapped_label(TextSize::Small, kMutedText,
                          removal.keep ? text::kRemoveWarnsOld : text::kRemoveWarnsProduct,
                          content);
        ui::space(12);
        const ImVec2 remove_size = ui::button_size(text::kRemove, kRemoveLook);
        const ImVec2 cancel_size = ui::button_size(text::kCancel, kCancelLook);
        ui::Row row(content, std::max(remove_size.y, cancel_size.y));
        row.place_right(remove_size);
        const ImVec2 remove_at = ImGui::GetCursorScreenPos();
        row.place_right(cancel_size);
        cancel = ui::button("##cancel", text::kCancel, kCancelLook);
        ImGui::SetCursorScreenPos(remove_at);
        // Not while a worker runs: the removal starts only when nothing else does.
        remove = ui::button("##remove", text::kRemove, kRemoveLook, !notice.busy);
        row.end();
    }
    if (ImGui::IsKeyPressed(ImGuiKey_Escape)) cancel = true;
    if (cancel || remove) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (remove) {
        confirm_removal(ctx);
    } else if (cancel) {
        cancel_removal();
    }
}

}  // namespace zel_launcher
