#pragma once
// Finds the button on the notice's progress line of a headless window the way a person does:
// it looks for the line's muted text below the product list, then moves the pointer along that
// line until ImGui shows the hand of a clickable button.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string>

#include "headless_ui/headless_ui.hpp"
#include "main/app.hpp"

namespace zel_test {

// The vertical middle of the muted text drawn below the product list in the last frame (the
// progress line's), in pixels; nothing when there is none.
inline std::optional<float> meter_line_middle() {
    float list_bottom = 0.0f;
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::string(w->Name).find("##products") != std::string::npos)
            list_bottom = w->Pos.y + w->Size.y;
    const ImU32 muted = IM_COL32(154, 154, 160, 255);
    float top = 1e9f, bottom = -1e9f;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
            if (v.col == muted && v.pos.y > list_bottom) {
                top = std::min(top, v.pos.y);
                bottom = std::max(bottom, v.pos.y);
            }
    if (top > bottom) return std::nullopt;
    return (top + bottom) * 0.5f;
}

// The leftmost point of the progress line, to `step` pixels, over which the pointer shows the
// hand; nothing when the line has no clickable button (or there is no line). Leaves the pointer
// away from the window.
inline std::optional<ImVec2> meter_button(zel_tools::HeadlessUi& ui, zel_launcher::App& app,
                                          const zel_launcher::ContextPtr& ctx, float step = 2.0f) {
    ui.frame(app, ctx, [](ImGuiIO& io) { io.MousePos = ImVec2(-1, -1); });
    const std::optional<float> y = meter_line_middle();
    if (!y) return std::nullopt;
    std::optional<ImVec2> found;
    const float width = ImGui::GetIO().DisplaySize.x;
    for (float x = 1.0f; x < width && !found; x += step) {
        ui.frame(app, ctx, [&](ImGuiIO& io) { io.MousePos = ImVec2(x, *y); });
        if (ImGui::GetMouseCursor() == ImGuiMouseCursor_Hand) found = ImVec2(x, *y);
    }
    ui.frame(app, ctx, [](ImGuiIO& io) { io.MousePos = ImVec2(-1, -1); });
    return found;
}

// A click there: pressed in one frame, released in the next, as ImGui's buttons count it.
inline void click_at(zel_tools::HeadlessUi& ui, zel_launcher::App& app,
                     const zel_launcher::ContextPtr& ctx, ImVec2 at) {
    ui.frame(app, ctx, [&](ImGuiIO& io) { io.MousePos = at; });
    ui.frame(app, ctx, [&](ImGuiIO& io) { io.MouseDown[0] = true; });
    ui.frame(app, ctx, [&](ImGuiIO& io) { io.MouseDown[0] = false; });
}

}  // namespace zel_test
