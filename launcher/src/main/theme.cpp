// ImGui's dark preset with the launcher's colours, strokes, radii and spacing.

#include "main/theme.hpp"

#include <imgui.h>

#include <initializer_list>
#include <tuple>

namespace zel_launcher {

void apply_theme(float scale) {
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    using namespace palette;

    c[ImGuiCol_WindowBg] = rgb(kWindowBg);
    c[ImGuiCol_PopupBg] = rgb(kWindowBg);
    c[ImGuiCol_TableRowBgAlt] = rgb(kBoxFill);

    // Labels and frames.
    c[ImGuiCol_Text] = rgb(kLightText);
    c[ImGuiCol_Border] = rgb(kBoxBorder);
    c[ImGuiCol_Separator] = rgb(kBoxBorder);
    c[ImGuiCol_SeparatorHovered] = rgb(kHoverBorder);
    c[ImGuiCol_SeparatorActive] = rgb(kAccent);

    // Text fields: a dark interior that stays the same; the border shows hover and focus.
    c[ImGuiCol_FrameBg] = rgb(kFieldFill);
    c[ImGuiCol_FrameBgHovered] = rgb(kFieldFill);
    c[ImGuiCol_FrameBgActive] = rgb(kFieldFill);
    c[ImGuiCol_TextSelectedBg] = rgb(kAccent);
    c[ImGuiCol_NavHighlight] = rgb(kAccent);  // the keyboard focus

    // Interactive widgets at rest, under the pointer, pressed.
    for (auto [rest, hovered, active] :
         {std::tuple{ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive},
          std::tuple{ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive},
          std::tuple{ImGuiCol_Tab, ImGuiCol_TabHovered, ImGuiCol_TabActive}}) {
        c[rest] = rgb(kBoxFill);
        c[hovered] = rgb(kHoverFill);
        c[active] = rgb(kAccent);
    }
    c[ImGuiCol_CheckMark] = rgb(kWhite);
    c[ImGuiCol_SliderGrab] = rgb(kHoverBorder);
    c[ImGuiCol_SliderGrabActive] = rgb(kAccent);
    // The list's scroll bar: visible against the near-black panel, accent while dragged.
    // A modal box dims the library itself, at once (ui/confirm.cpp): the toolkit's own dimming
    // is drawn when the frame ends and fades in over frames, grey over the dark window.
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ScrollbarGrab] = rgb(kBoxBorder);
    c[ImGuiCol_ScrollbarGrabHovered] = rgb(kHoverBorder);
    c[ImGuiCol_ScrollbarGrabActive] = rgb(kAccent);

    style.WindowRounding = 12.0f;
    style.PopupRounding = 12.0f;
    style.FrameRounding = 8.0f;
    style.GrabRounding = 8.0f;
    style.FrameBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;
    style.ItemSpacing = ImVec2(8.0f, 8.0f);
    style.FramePadding = ImVec2(12.0f, 8.0f);  // the button padding
    style.ScaleAllSizes(scale);
    ImGui::GetStyle() = style;
}

}  // namespace zel_launcher
