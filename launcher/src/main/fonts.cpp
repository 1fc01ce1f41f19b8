// Fonts of the window. ImGui bakes every size into its atlas, so the sizes the screens use are
// baked once at start-up, for the window's content scale.

#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "main/theme.hpp"
#include "platform/platform.hpp"

namespace zel_launcher {

namespace {

float g_scale = 1.0f;

struct Baked {
    float points;
    ImFont* font;
};
std::vector<Baked> g_fonts;
ImFont* g_password = nullptr;

constexpr float kSizes[] = {8, 9, 11, 12, 12.5f, 13, 14, 18, 24, 32};
constexpr ImWchar kBullet = 0x2022;

// Font files stay loaded for the life of the atlas, which keeps pointers into them.
std::vector<char> g_primary_data;
std::vector<char> g_fallback_data;
ImVector<ImWchar> g_ranges;

std::vector<char> read_all(const std::optional<std::filesystem::path>& path) {
    if (!path) return {};
    std::ifstream in(*path, std::ios::binary);
    if (!in) return {};
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

ImFont* add_face(std::vector<char>& data, float pixels, bool merge) {
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    cfg.MergeMode = merge;
    cfg.OversampleH = 1;  // FreeType renders at the pixel size; no oversampling needed
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(data.data(), static_cast<int>(data.size()),
                                                      pixels, &cfg, g_ranges.Data);
}

// One proportional font of the given pixel size: the first face, the second merged behind it
// for the glyphs the first lacks, or the toolkit's font when no face could be read.
ImFont* add_proportional(float pixels) {
    std::vector<char>* first = !g_primary_data.empty()    ? &g_primary_data
                               : !g_fallback_data.empty() ? &g_fallback_data
                                                          : nullptr;
    if (first == nullptr) {
        ImFontConfig cfg;
        cfg.SizePixels = pixels;
        return ImGui::GetIO().Fonts->AddFontDefault(&cfg);
    }
    ImFont* font = add_face(*first, pixels, false);
    if (first == &g_primary_data && !g_fallback_data.empty())
        add_face(g_fallback_data, pixels, true);
    return font;
}

bool build_atlas() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    g_fonts.clear();
    // Sizes that round to the same pixel size share one baked font.
    for (float size : kSizes) {
        const float pixels = std::round(size * g_scale);
        auto same = std::find_if(g_fonts.begin(), g_fonts.end(), [&](const Baked& b) {
            return std::round(b.points * g_scale) == pixels;
        });
        g_fonts.push_back({size, same != g_fonts.end() ? same->font : add_proportional(pixels)});
    }
    g_password = add_proportional(std::round(kBodySize * g_scale));
    ImGui::GetIO().FontDefault = font(kBodySize);
    return atlas->Build();
}

}  // namespace

float ui_scale() {
    return g_scale;
}

void setup_fonts(float scale) {
    g_scale = scale > 0.0f ? scale : 1.0f;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;

    // Latin with its supplement and the Cyrillic blocks that living languages use; the
    // historic extensions would only make the atlas slower to bake.
    static const ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x0400, 0x052F, 0};
    ImFontGlyphRangesBuilder ranges;
    ranges.AddRanges(kTextRanges);
    for (ImWchar c : {ImWchar(0x2022), ImWchar(0x2026), ImWchar(0x203A), ImWchar(0x25CF)})
        ranges.AddChar(c);
    g_ranges.clear();
    ranges.BuildRanges(&g_ranges);

    g_primary_data = read_all(platform::segoe_ui_font());
    g_fallback_data = read_all(platform::cyrillic_sans_font());
    if (g_primary_data == g_fallback_data) g_fallback_data.clear();

    atlas->Clear();
    if (!build_atlas()) {
        // A damaged font file: fall back to the toolkit's own font rather than no text at all.
        atlas->Clear();
        g_primary_data.clear();
        g_fallback_data.clear();
        build_atlas();
    }
    // ImGui masks a password with its font's '*' glyph; this font draws the bullet there.
    if (g_password->FindGlyphNoFallback(kBullet) != nullptr) g_password->AddRemapChar('*', kBullet);
}

ImFont* font(float points) {
    if (g_fonts.empty()) return ImGui::GetFont();
    auto best =
        std::min_element(g_fonts.begin(), g_fonts.end(), [&](const Baked& a, const Baked& b) {
            return std::abs(a.points - points) < std::abs(b.points - points);
        });
    return best->font;
}

ImFont* password_font() {
    return g_password != nullptr ? g_password : ImGui::GetFont();
}

}  // namespace zel_launcher
