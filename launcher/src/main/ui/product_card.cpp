// One product of the library: name, version badge and what its versions take on the disk, the
// launch button by installed state and the folder button; for an installed product a small menu
// of the disk's work (check, remove the old versions, remove) and, after a check found damage,
// the repair.

#include "main/ui/product_card.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "main/app.hpp"
#include "main/fonts.hpp"
#include "main/texts.hpp"
#include "main/theme.hpp"
#include "main/ui/widgets.hpp"
#include "net/core/sizes.hpp"
#include "net/store/disk_use.hpp"
#include "net/store/product_store.hpp"

namespace zel_launcher {

namespace {

using namespace palette;

const ui::BoxLook kCard{.fill = kBoxFill,
                        .border = {.width = 1.0f, .color = kBoxBorder},
                        .rounding = 12,
                        .margin = ImVec2(16, 16),
                        .follows_focus = true};
const ui::BoxLook kBadge{.fill = kDarkFill,
                         .border = {.width = 1.0f, .color = kBoxBorder},
                         .rounding = 4,
                         .margin = ImVec2(6, 2)};
const ui::ButtonLook kFolder{.caption_size = TextSize::Small,
                             .text = kLightText,
                             .fill = kDarkFill,
                             .border = ui::Stroke{.width = 1.0f, .color = kBoxBorder},
                             .rounding = 6,
                             .min_size = ImVec2(60, 36)};

// The menu's button and its items: the folder button's look; the removal in the accent colour
// with the sign-out button's border, as the header marks what cannot be undone.
const ui::ButtonLook kMenuButton{.caption_size = TextSize::Small,
                                 .text = kLightText,
                                 .fill = kDarkFill,
                                 .border = ui::Stroke{.width = 1.0f, .color = kBoxBorder},
                                 .rounding = 6,
                                 .min_size = ImVec2(36, 36)};
const ui::ButtonLook kRepairButton{.caption_size = TextSize::Small,
                                   .text = kAccent,
                                   .fill = kDarkFill,
                                   .border = ui::Stroke{.width = 1.0f, .color = kErrorBorder},
                                   .rounding = 6,
                                   .min_size = ImVec2(60, 36)};
const ui::BoxLook kMenu{.fill = kBoxFill,
                        .border = {.width = 1.0f, .color = kBoxBorder},
                        .rounding = 8,
                        .margin = ImVec2(8, 8)};

ui::ButtonLook menu_item_look(bool removes, float width_px) {
    return {.caption_size = TextSize::Small,
            .text = removes ? kAccent : kLightText,
            .fill = kDarkFill,
            .border = ui::Stroke{.width = 1.0f, .color = removes ? kErrorBorder : kBoxBorder},
            .rounding = 6,
            .min_size = ImVec2(width_px / ui_scale(), 32)};
}

ui::ButtonLook launch_look(bool has_build, bool is_installed) {
    if (!has_build)
        return {.caption_size = TextSize::Medium,
                .text = kWhite,
                .fill = kDarkFill,
                .border = std::nullopt,
                .rounding = 8,
                .min_size = ImVec2(110, 36)};
    return {.caption_size = TextSize::Medium,
            .text = kWhite,
            .fill = kAccent,
            .border = std::nullopt,
            .rounding = 8,
            .min_size = ImVec2(is_installed ? 130.0f : 170.0f, 36)};
}

// The row's height does not depend on the product: the buttons' minimum height, the name and
// the badge all use fixed sizes.
float row_height() {
    const float name = ui::text_size(TextSize::Title, "Ag").y;
    const float badge = ui::box_size(kBadge, ui::text_size(TextSize::Caption, "v")).y;
    const float buttons = ui::button_size(text::kNoBuild, launch_look(false, false)).y;
    return std::max({name, badge, buttons, ui::button_size(text::kFolder, kFolder).y});
}

}  // namespace

float ui::card_height() {
    return std::floor(box_size(kCard, ImVec2(0, row_height())).y + 0.5f);
}

namespace {

struct MenuItem {
    std::string caption;
    bool removes;
    std::function<void()> chosen;
};

// The card's menu, opened below its button and right-aligned to it; one item a line.
void disk_menu(const char* id, ImVec2 below_right, const std::vector<MenuItem>& items,
               bool enabled) {
    ImGui::SetNextWindowPos(below_right, ImGuiCond_Always, ImVec2(1.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0, 0, 0, 0));
    const bool open =
        ImGui::BeginPopup(id, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    if (!open) return;
    float width = 0;
    for (const MenuItem& item : items)
        width = std::max(width, ui::button_size(item.caption, menu_item_look(false, 0)).x);
    {
        ui::FramedBox box(kMenu, width);
        for (std::size_t i = 0; i < items.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            if (ui::button("##item", items[i].caption, menu_item_look(items[i].removes, width),
                           enabled)) {
                ImGui::CloseCurrentPopup();
                items[i].chosen();
            }
            ImGui::PopID();
        }
    }
    ImGui::EndPopup();
}

}  // namespace

void App::product_card_ui(const ContextPtr& ctx, const net::Entitlement& product) {
    const std::string version = net::build_version(product);
    const bool has_build = product.latest.has_value();
    const bool is_installed = net::installed(folders.apps, product.slug, version);
    // What the last count found; the frame itself reads no folder listing.
    const auto counted = disk.find(product.slug);
    const net::ProductOnDisk* on_disk = counted == disk.end() ? nullptr : &counted->second;
    const bool any_installed =
        on_disk && std::any_of(on_disk->versions.begin(), on_disk->versions.end(),
                               [](const net::VersionOnDisk& v) { return v.installed; });
    const bool offers_repair = is_installed && needs_repair.contains(product.slug);

    const float width = std::max(0.0f, ImGui::GetContentRegionAvail().x - 2 * pt(16));
    ui::FramedBox box(kCard, width);
    const float height = row_height();
    ui::Row row(width, height);

    const char* caption = !has_build     ? text::kNoBuild
                          : is_installed ? text::kLaunch
                                         : text::kDownloadAndLaunch;
    const ui::ButtonLook look = launch_look(has_build, is_installed);
    const ImVec2 folder_size = ui::button_size(text::kFolder, kFolder);
    const ImVec2 launch_size = ui::button_size(caption, look);
    const ImVec2 menu_size = ui::button_size(text::kMoreMenu, kMenuButton);
    const ImVec2 repair_size = ui::button_size(text::kRepair, kRepairButton);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float buttons = folder_size.x + launch_size.x + 2 * spacing;
    if (any_installed) buttons += menu_size.x + spacing;
    if (offers_repair) buttons += repair_size.x + spacing;

    // Left: the name and the version badge, cut off before the buttons should the name be long.
    const float left_width = width - buttons;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::PushClipRect(origin, ImVec2(origin.x + std::max(0.0f, left_width), origin.y + height),
                        true);
    const std::string badge_text = text::fill(text::kVersionBadge, {version});
    const ImVec2 name = ui::text_size(TextSize::Title, product.name);
    const ImVec2 badge = ui::box_size(kBadge, ui::text_size(TextSize::Caption, badge_text));
    row.place_left(name);
    ui::label(TextSize::Title, kWhite, product.name);
    row.place_left(badge);
    {
        ui::FramedBox b(kBadge);
        ui::label(TextSize::Caption, kMutedText, badge_text);
    }
    const std::string size = any_installed ? net::taken_size(on_disk->total()) : std::string();
    if (any_installed) {
        row.place_left(ui::text_size(TextSize::Caption, size));
        ui::label(TextSize::Caption, kCaptionText, size);
    }
    ImGui::PopClipRect();

    // Right, from the edge: the folder button, the launch button, the menu, the repair; placed
    // first, then submitted left to right, the order in which Tab visits them.
    row.place_right(folder_size);
    const ImVec2 folder_at = ImGui::GetCursorScreenPos();
    row.place_right(launch_size);
    const ImVec2 launch_at = ImGui::GetCursorScreenPos();
    ImVec2 menu_at, repair_at;
    if (any_installed) {
        row.place_right(menu_size);
        menu_at = ImGui::GetCursorScreenPos();
    }
    if (offers_repair) {
        row.place_right(repair_size);
        repair_at = ImGui::GetCursorScreenPos();
    }
    if (offers_repair) {
        if (ui::button("##repair", text::kRepair, kRepairButton, !notice.busy))
            spawn_repair(ctx, product);
    }
    if (any_installed) {
        ImGui::SetCursorScreenPos(menu_at);
        if (ui::button("##disk", text::kMoreMenu, kMenuButton, !notice.busy))
            ImGui::OpenPopup("##disk-menu");
    }
    // The menu's items only while it is open: a closed menu costs the frame nothing.
    if (any_installed && ImGui::IsPopupOpen("##disk-menu")) {
        std::vector<MenuItem> items;
        if (is_installed) {
            items.push_back({text::kCheckFiles, false, [&] { spawn_check(ctx, product); }});
            const OldVersions old = old_versions(*on_disk, version);
            if (old.count > 0)
                items.push_back({text::fill(text::kRemoveOld, {std::to_string(old.count),
                                                               net::taken_size(old.bytes)}),
                                 false, [&] { ask_remove_old(product); }});
        }
        items.push_back({text::kRemove, true, [&] { ask_remove(product); }});
        disk_menu("##disk-menu", ImVec2(menu_at.x + menu_size.x, menu_at.y + menu_size.y + pt(4)),
                  items, !notice.busy);
    }
    ImGui::SetCursorScreenPos(launch_at);
    if (ui::button("##launch", caption, look, can_launch(product, is_installed)))
        spawn_launch(ctx, product);
    ImGui::SetCursorScreenPos(folder_at);
    if (ui::button("##folder", text::kFolder, kFolder))
        net::open_folder(folders.apps, net::product_dir(folders.apps, product.slug, version),
                         [&](const std::filesystem::path& folder) { ctx->open_folder(folder); });
    row.end();
}

}  // namespace zel_launcher
