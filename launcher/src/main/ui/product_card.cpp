// One product of the library: name, version badge, the launch button by installed state and
// the folder button.

#include "main/ui/product_card.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "main/app.hpp"
#include "main/fonts.hpp"
#include "main/texts.hpp"
#include "main/theme.hpp"
#include "main/ui/widgets.hpp"
#include "net/store/product_store.hpp"

namespace zel_launcher {

namespace {

using namespace palette;

const ui::BoxLook kCard{kBoxFill, {1.0f, kBoxBorder}, 12, ImVec2(16, 16), true};
const ui::BoxLook kBadge{kDarkFill, {1.0f, kBoxBorder}, 4, ImVec2(6, 2)};
const ui::ButtonLook kFolder{
    TextSize::Small, kLightText, kDarkFill, ui::Stroke{1.0f, kBoxBorder}, 6, ImVec2(60, 36)};

ui::ButtonLook launch_look(bool has_build, bool is_installed) {
    if (!has_build) return {TextSize::Medium, kWhite, kDarkFill, std::nullopt, 8, ImVec2(110, 36)};
    return {TextSize::Medium, kWhite, kAccent,
            std::nullopt,     8,      ImVec2(is_installed ? 130.0f : 170.0f, 36)};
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

void App::product_card_ui(const ContextPtr& ctx, const net::Entitlement& product) {
    const std::string version = net::build_version(product);
    const bool has_build = product.latest.has_value();
    const bool is_installed = net::installed(folders.apps, product.slug, version);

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
    const float spacing = ImGui::GetStyle().ItemSpacing.x;

    // Left: the name and the version badge, cut off before the buttons should the name be long.
    const float left_width = width - folder_size.x - launch_size.x - 2 * spacing;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::PushClipRect(origin, ImVec2(origin.x + std::max(0.0f, left_width), origin.y + height),
                        true);
    const std::string badge_text = text::kVersionPrefix + version;
    const ImVec2 name = ui::text_size(TextSize::Title, product.name);
    const ImVec2 badge = ui::box_size(kBadge, ui::text_size(TextSize::Caption, badge_text));
    row.place_left(name);
    ui::label(TextSize::Title, kWhite, product.name);
    row.place_left(badge);
    {
        ui::FramedBox b(kBadge);
        ui::label(TextSize::Caption, kMutedText, badge_text);
    }
    ImGui::PopClipRect();

    // Right, from the edge: the folder button, then the launch button; submitted left to right,
    // the order in which Tab visits them.
    row.place_right(folder_size);
    const ImVec2 folder_at = ImGui::GetCursorScreenPos();
    row.place_right(launch_size);
    if (ui::button("##launch", caption, look, !notice.busy && has_build))
        spawn_launch(ctx, product);
    ImGui::SetCursorScreenPos(folder_at);
    if (ui::button("##folder", text::kFolder, kFolder))
        net::open_folder(folders.apps, net::product_dir(folders.apps, product.slug, version));
    row.end();
}

}  // namespace zel_launcher
