#pragma once
// The launcher's look: palette, fonts baked for the window's content scale, the ImGui style.
// Sizes in the code are logical points; pt() turns them into pixels in one place.

#include <imgui.h>

#include <cstdint>
#include <string_view>

namespace zel_launcher {

struct Rgb {
    std::uint8_t r, g, b;
};

namespace palette {
inline constexpr Rgb kWindowBg{10, 10, 12};
inline constexpr Rgb kBoxFill{20, 20, 26};
inline constexpr Rgb kBoxBorder{38, 38, 48};
inline constexpr Rgb kDarkFill{14, 14, 18};
inline constexpr Rgb kFieldFill{16, 16, 22};
inline constexpr Rgb kHoverFill{28, 28, 36};
inline constexpr Rgb kHoverBorder{60, 60, 76};
inline constexpr Rgb kAccent{240, 97, 107};
inline constexpr Rgb kFocusBorder{255, 125, 134};
inline constexpr Rgb kLightText{244, 244, 246};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kMutedText{154, 154, 160};
inline constexpr Rgb kCaptionText{100, 100, 110};
inline constexpr Rgb kErrorFill{45, 20, 24};
inline constexpr Rgb kErrorBorder{85, 38, 44};
inline constexpr Rgb kOkFill{16, 38, 28};
inline constexpr Rgb kOnline{52, 211, 153};
inline constexpr Rgb kLink{90, 170, 255};
}  // namespace palette

inline ImVec4 rgb(Rgb c) {
    return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f);
}
// Packed colour with the current style alpha applied, so disabled widgets fade.
inline ImU32 col(Rgb c) {
    return ImGui::GetColorU32(rgb(c));
}

// The window's content scale; 1 until the fonts are set up.
float ui_scale();
inline float pt(float points) {
    return points * ui_scale();
}

// Bakes the screen fonts for the given content scale into ImGui's atlas and builds it, with
// Latin, Cyrillic and the screens' symbols; other characters follow through want_glyphs. The
// proportional face is Segoe UI when present, with a Cyrillic-capable sans face behind it.
void setup_fonts(float scale);
// The proportional font baked closest to the given size in points.
ImFont* font(float points);
// Notes the characters of a text about to be drawn that the atlas lacks. Cheap when there are
// none; texts from the service and the user go through here before they are drawn.
void want_glyphs(std::string_view utf8);
// Bakes the characters noted since the last call into the atlas, taking each from the first
// face that draws it: Segoe UI, the sans face, then other installed faces. True when the atlas
// was built again: its texture must then be made anew, and a frame drawn before that showed
// the fallback mark for them. Never between ImGui::NewFrame and ImGui::Render.
bool bake_wanted_glyphs();
// The body-size font in which '*' (ImGui's password mask) is drawn as a bullet.
ImFont* password_font();

inline constexpr float kBodySize = 12.5f;

// ImGui's dark preset with the launcher's colours, radii, strokes and spacing, scaled once.
void apply_theme(float scale);

}  // namespace zel_launcher
