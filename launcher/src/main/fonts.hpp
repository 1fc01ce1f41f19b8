#pragma once
// The window's fonts and its content scale, with one owner: a Fonts object that the window (or
// a headless screen run) holds for as long as its ImGui context draws. ImGui bakes every size
// into its atlas, so the screens draw text only in the named sizes below, each baked once for
// the scale; lengths in the code are logical points that pt() turns into pixels.

#include <imgui.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

namespace zel_launcher {

// The text sizes of the screens, smallest first.
enum class TextSize : unsigned char {
    Tiny,      // 8 points: the account's online mark
    Caption,   // 11: field captions, the version badge, the progress line
    Small,     // 12: notices, the account, the header's and the folder's buttons
    Body,      // 12.5: text fields, the registration link
    Medium,    // 13: a product's launch button
    Large,     // 14: the sign-in button, the launcher's caption
    Title,     // 18: product names, the empty library's message
    Headline,  // 24: the library's logotype
    Display,   // 32: the sign-in screen's logotype
};
inline constexpr std::array kTextSizes{TextSize::Tiny,  TextSize::Caption,  TextSize::Small,
                                       TextSize::Body,  TextSize::Medium,   TextSize::Large,
                                       TextSize::Title, TextSize::Headline, TextSize::Display};

constexpr float points(TextSize size) {
    constexpr float kPoints[] = {8, 11, 12, 12.5f, 13, 14, 18, 24, 32};
    static_assert(std::size(kPoints) == kTextSizes.size());
    return kPoints[static_cast<std::size_t>(size)];
}

// The faces, the characters baked so far and the fonts of every text size in the current ImGui
// context's atlas, for one content scale, and the ImGui style built for that scale. While it
// lives, the free functions below draw with it; one at a time. Its ImFont pointers belong to
// the atlas, so the ImGui context must outlive every use of them.
class Fonts {
  public:
    Fonts();
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // Finds the faces (Segoe UI when present, with a Cyrillic-capable sans face behind it and
    // the built-in face behind both), bakes every text size for `scale` with Latin, Cyrillic
    // and the screens' symbols, builds the atlas and the style for `scale`. Other characters
    // follow through want().
    void load(float scale);
    // The same faces and characters baked again for another scale, and the style built anew
    // from the launcher's unscaled style (never scaled on top of the last one). The renderer's
    // font texture must then be made again. Never between ImGui::NewFrame and ImGui::Render.
    void rescale(float scale);
    float scale() const;

    ImFont* font(TextSize size) const;
    // The body-size font in which '*' (ImGui's password mask) is drawn as a bullet.
    ImFont* password_font() const;

    // Notes the characters of a text about to be drawn that the atlas lacks. Cheap when there
    // are none; texts from the service and the user go through here before they are drawn.
    void want(std::string_view utf8);
    // Bakes the characters noted since the last call into the atlas, taking each from the first
    // face that draws it: Segoe UI, the sans face, the built-in face, then other installed
    // faces. True when the atlas was built again: its texture must then be made anew, and a
    // frame drawn before that showed the fallback mark for them. Never between
    // ImGui::NewFrame and ImGui::Render.
    bool bake_wanted();

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// The screens' way to the live Fonts. Before one is loaded (or with none): scale 1 and the
// toolkit's current font.
float ui_scale();
inline float pt(float points) {
    return points * ui_scale();
}
ImFont* font(TextSize size);
ImFont* password_font();
void want_glyphs(std::string_view utf8);

}  // namespace zel_launcher
