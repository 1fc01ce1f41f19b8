#pragma once
// The launcher's look: palette and the ImGui style. The fonts and the content scale are
// main/fonts.hpp's.

#include <imgui.h>

#include <cstdint>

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

// ImGui's dark preset with the launcher's colours, radii, strokes and spacing, built anew and
// scaled once for the given content scale (Fonts::load and Fonts::rescale call it).
void apply_theme(float scale);

}  // namespace zel_launcher
