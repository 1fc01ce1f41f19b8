// Linux: the font files of the window, asked of fontconfig.

#include <fontconfig/fontconfig.h>

#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace zel_launcher::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> fontconfig_match(const char* pattern_text) {
    if (!FcInit()) return std::nullopt;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(pattern_text));
    if (!pattern) return std::nullopt;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::optional<fs::path> path;
    if (match) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
            path = fs::path(reinterpret_cast<const char*>(file));
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return path;
}

}  // namespace

std::optional<fs::path> segoe_ui_font() {
    std::error_code ec;
    for (const char* candidate : {"/usr/share/fonts/truetype/segoeui/segoeui.ttf",
                                  "/usr/share/fonts/truetype/msttcorefonts/segoeui.ttf",
                                  "/usr/local/share/fonts/segoeui.ttf"}) {
        if (fs::is_regular_file(candidate, ec)) return fs::path(candidate);
    }
    // fontconfig falls back to some other face when Segoe UI is absent; take only a real match.
    auto match = fontconfig_match("Segoe UI:style=Regular");
    if (match && match->filename().string().starts_with("segoeui")) return match;
    return std::nullopt;
}

// Where fontconfig knows no face at all the window draws with the face built into it.
std::optional<fs::path> cyrillic_sans_font(std::u32string_view) {
    return fontconfig_match("sans-serif:lang=ru:style=Book");
}

std::vector<FontFace> fallback_fonts_for(std::u32string_view missing) {
    std::vector<FontFace> faces;
    if (missing.empty() || !FcInit()) return faces;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=ru"));
    if (!pattern) return faces;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    // Every installed face, closest to the launcher's own sans face first; trimmed to those
    // that add characters the ones before them lack.
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (!sorted) return faces;

    std::u32string left(missing);
    for (int i = 0; i < sorted->nfont && !left.empty(); ++i) {
        FcPattern* font = sorted->fonts[i];
        FcBool outline = FcFalse;
        FcCharSet* charset = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        // Bitmap faces come in fixed sizes only; the atlas bakes any size.
        if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) continue;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) continue;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
        std::u32string still;
        for (char32_t c : left)
            if (!FcCharSetHasChar(charset, c)) still.push_back(c);
        if (still.size() == left.size()) continue;
        faces.push_back({fs::path(reinterpret_cast<const char*>(file)), index});
        left = std::move(still);
    }
    FcFontSetDestroy(sorted);
    return faces;
}

}  // namespace zel_launcher::platform
