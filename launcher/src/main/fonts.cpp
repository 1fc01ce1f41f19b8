// Fonts of the window. ImGui bakes every size into its atlas, so the text sizes of the screens
// are baked at start-up, for the window's content scale, with Latin, Cyrillic and the screens'
// own symbols, and baked again when the window moves to a monitor of another scale. Baking
// every character a face has would cost far more than the start-up can spare, so the
// characters that data brings (product names, versions, e-mails, typed text, error texts) are
// noted as they arrive or are drawn, and baked between two frames: the atlas is built again
// with them, and a character that the launcher's faces lack comes from another installed face
// that draws it. Behind the installed faces stands the one built into the program, so that
// Russian text is readable on a system that has no face for it.

#include "main/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "main/fallback_face.hpp"
#include "main/theme.hpp"
#include "platform/platform.hpp"

namespace zel_launcher {

namespace {

constexpr ImWchar kBullet = 0x2022;

// Latin with its supplement and the Cyrillic blocks that living languages use, and the symbols
// of the screens' own texts (• … › ●). Everything else is baked when a text needs it.
constexpr ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x0400, 0x052F, 0};
constexpr ImWchar kSymbols[] = {0x2022, 0x2026, 0x203A, 0x25CF};

// What the sans face must draw where the system offers a choice: printable Latin-1, the Russian
// alphabet and the symbols above. The rest of the Cyrillic blocks is welcome, not required,
// since the common faces lack parts of it.
std::u32string sans_must_draw() {
    std::u32string chars;
    auto add = [&](char32_t first, char32_t last) {
        for (char32_t c = first; c <= last; ++c) chars.push_back(c);
    };
    add(0x20, 0x7E);
    add(0xA0, 0xFF);
    add(0x410, 0x44F);
    chars += U"\u0401\u0451";  // Ё ё
    for (ImWchar c : kSymbols) chars.push_back(c);
    return chars;
}

// A face in memory, read from a file or built into the program, with FreeType's view of it to
// ask which characters it draws. The atlas keeps pointers into the bytes while it builds, so
// they live as long as the face.
class Face {
  public:
    static std::unique_ptr<Face> read(const std::filesystem::path& file, int index) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return nullptr;
        auto face = std::unique_ptr<Face>(new Face);
        face->file_ = file;
        face->index_ = index;
        face->owned_.assign(std::istreambuf_iterator<char>(in), {});
        if (face->owned_.empty()) return nullptr;
        face->bytes_ = {reinterpret_cast<const unsigned char*>(face->owned_.data()),
                        face->owned_.size()};
        return face;
    }
    // The built-in face: its bytes are the program's own, never copied.
    static std::unique_ptr<Face> built_in() {
        auto face = std::unique_ptr<Face>(new Face);
        face->bytes_ = fallback_face();
        return face;
    }
    ~Face() {
        if (ft_ != nullptr) FT_Done_Face(ft_);
    }
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    // Whether the face can go into the atlas: FreeType reads it, it maps Unicode and it scales
    // to any size (the atlas builder refuses anything else, and with it the whole atlas).
    bool usable() { return open() && FT_IS_SCALABLE(ft_); }
    bool draws(ImWchar c) { return open() && FT_Get_Char_Index(ft_, c) != 0; }

    std::span<const unsigned char> bytes() const { return bytes_; }
    int index() const { return index_; }
    bool is(const platform::FontFace& other) const {
        return !file_.empty() && index_ == other.index && file_ == other.file;
    }

  private:
    Face() = default;
    bool open();

    std::filesystem::path file_;  // empty for the built-in face
    int index_ = 0;
    std::vector<char> owned_;
    std::span<const unsigned char> bytes_;
    FT_Face ft_ = nullptr;
    bool tried_ = false;
};

FT_Library freetype() {
    static FT_Library library = [] {
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    return library;
}

bool Face::open() {
    if (!tried_) {
        tried_ = true;
        FT_Face f = nullptr;
        if (freetype() != nullptr &&
            FT_New_Memory_Face(freetype(), bytes_.data(), static_cast<FT_Long>(bytes_.size()),
                               index_, &f) == 0) {
            ft_ = f;
            if (FT_Select_Charmap(ft_, FT_ENCODING_UNICODE) != 0) {
                FT_Done_Face(ft_);
                ft_ = nullptr;
            }
        }
    }
    return ft_ != nullptr;
}

// The one whose fonts the screens draw with (see ui_scale()).
Fonts* g_live = nullptr;

}  // namespace

struct Fonts::State {
    float scale = 1.0f;

    // The proportional faces in order: Segoe UI when present, the Cyrillic sans face, the
    // built-in face, then the fallback faces found for characters that those lack.
    std::unique_ptr<Face> primary;
    std::unique_ptr<Face> sans;
    std::unique_ptr<Face> built_in;
    std::vector<std::unique_ptr<Face>> fallbacks;

    // Characters beyond the start-up set that some face draws, and the ranges handed to the
    // atlas (which reads them while it builds): the start-up set alone, with those, and those
    // alone.
    std::vector<ImWchar> extra;
    ImVector<ImWchar> start_ranges;
    ImVector<ImWchar> ranges;
    ImVector<ImWchar> extra_ranges;

    // Every character the atlas was asked for: baked, or drawn by no installed face.
    // Characters noted since the last bake wait in `wanted`.
    std::bitset<IM_UNICODE_CODEPOINT_MAX + 1> seen;
    std::vector<ImWchar> wanted;

    // The font of each text size, in the order of kTextSizes; sizes that round to the same
    // pixel size share one. Empty until the first bake.
    std::vector<ImFont*> fonts;
    ImFont* password = nullptr;

    ImFont* add_face(Face& face, float pixels, bool merge, const ImWchar* ranges);
    ImFont* add_proportional(float pixels, bool with_extra);
    void build_ranges();
    bool build_atlas();
    void bake();
    bool drawn_by_a_face(ImWchar c);
    bool is_loaded(const platform::FontFace& candidate) const;
    void add_fallbacks(std::u32string left);
};

ImFont* Fonts::State::add_face(Face& face, float pixels, bool merge, const ImWchar* glyphs) {
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    cfg.FontNo = face.index();
    cfg.MergeMode = merge;
    cfg.OversampleH = 1;  // FreeType renders at the pixel size; no oversampling needed
    // The atlas only reads the bytes (FontDataOwnedByAtlas is false), so the built-in face is
    // handed over where it lies.
    void* bytes = const_cast<unsigned char*>(face.bytes().data());
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(bytes, static_cast<int>(face.bytes().size()),
                                                      pixels, &cfg, glyphs);
}

// One proportional font of the given pixel size: the first face, the others merged behind it
// for the glyphs it lacks, or the toolkit's font when no face could be read. The password font
// draws only bullets and the fixed hint, so it gets the start-up set alone.
ImFont* Fonts::State::add_proportional(float pixels, bool with_extra) {
    ImFont* font = nullptr;
    const ImWchar* glyphs = with_extra ? ranges.Data : start_ranges.Data;
    for (Face* face : {primary.get(), sans.get(), built_in.get()}) {
        if (face == nullptr) continue;
        ImFont* added = add_face(*face, pixels, font != nullptr, glyphs);
        if (font == nullptr) font = added;
    }
    if (font == nullptr) {
        ImFontConfig cfg;
        cfg.SizePixels = pixels;
        font = ImGui::GetIO().Fonts->AddFontDefault(&cfg);
    }
    if (with_extra && !extra.empty())
        for (auto& face : fallbacks) add_face(*face, pixels, true, extra_ranges.Data);
    return font;
}

void Fonts::State::build_ranges() {
    ImFontGlyphRangesBuilder all, only_extra;
    all.AddRanges(kTextRanges);
    for (ImWchar c : kSymbols) all.AddChar(c);
    start_ranges.clear();
    all.BuildRanges(&start_ranges);
    for (ImWchar c : extra) {
        all.AddChar(c);
        only_extra.AddChar(c);
    }
    ranges.clear();
    all.BuildRanges(&ranges);
    extra_ranges.clear();
    only_extra.BuildRanges(&extra_ranges);
}

bool Fonts::State::build_atlas() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->Clear();
    build_ranges();
    fonts.clear();
    std::vector<float> baked_pixels;
    for (TextSize size : kTextSizes) {
        const float pixels = std::round(points(size) * scale);
        auto same = std::find(baked_pixels.begin(), baked_pixels.end(), pixels);
        fonts.push_back(same != baked_pixels.end() ? fonts[same - baked_pixels.begin()]
                                                   : add_proportional(pixels, true));
        baked_pixels.push_back(pixels);
    }
    password = add_proportional(std::round(points(TextSize::Body) * scale), false);
    ImGui::GetIO().FontDefault = fonts[static_cast<std::size_t>(TextSize::Body)];
    if (!atlas->Build()) return false;
    // ImGui masks a password with its font's '*' glyph; this font draws the bullet there.
    if (password->FindGlyphNoFallback(kBullet) != nullptr) password->AddRemapChar('*', kBullet);
    return true;
}

// Builds the atlas; should a face be refused by the atlas builder (a damaged file), without
// the fallback faces, then with the built-in face alone, and failing that with the toolkit's
// own font rather than no text at all.
void Fonts::State::bake() {
    if (build_atlas()) return;
    if (!fallbacks.empty()) {
        fallbacks.clear();
        std::erase_if(extra, [this](ImWchar c) { return !drawn_by_a_face(c); });
        if (build_atlas()) return;
    }
    primary.reset();
    sans.reset();
    if (build_atlas()) return;
    built_in.reset();
    build_atlas();
}

bool Fonts::State::drawn_by_a_face(ImWchar c) {
    if (primary && primary->draws(c)) return true;
    if (sans && sans->draws(c)) return true;
    if (built_in && built_in->draws(c)) return true;
    return std::any_of(fallbacks.begin(), fallbacks.end(),
                       [&](const auto& face) { return face->draws(c); });
}

bool Fonts::State::is_loaded(const platform::FontFace& candidate) const {
    auto same = [&](const std::unique_ptr<Face>& face) { return face && face->is(candidate); };
    return same(primary) || same(sans) || std::any_of(fallbacks.begin(), fallbacks.end(), same);
}

// Adds installed faces that draw characters of `left` and that no face so far draws, in the
// platform's order, until all are drawn or the candidates run out.
void Fonts::State::add_fallbacks(std::u32string left) {
    for (const platform::FontFace& candidate : platform::fallback_fonts_for(left)) {
        if (left.empty()) break;
        if (is_loaded(candidate)) continue;
        std::unique_ptr<Face> face = Face::read(candidate.file, candidate.index);
        if (!face || !face->usable()) continue;
        std::u32string still;
        for (char32_t c : left)
            if (!face->draws(static_cast<ImWchar>(c))) still.push_back(c);
        if (still.size() == left.size()) continue;
        left = std::move(still);
        fallbacks.push_back(std::move(face));
    }
}

Fonts::Fonts() : s_(std::make_unique<State>()) {
    g_live = this;
}

Fonts::~Fonts() {
    if (g_live == this) g_live = nullptr;
}

void Fonts::load(float scale) {
    State& s = *s_;
    s.scale = scale > 0.0f ? scale : 1.0f;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;

    s.extra.clear();
    s.wanted.clear();
    s.fallbacks.clear();
    s.seen.reset();
    for (const ImWchar* r = kTextRanges; r[0] != 0; r += 2)
        for (unsigned c = r[0]; c <= r[1]; ++c) s.seen.set(c);
    for (ImWchar c : kSymbols) s.seen.set(c);

    const auto primary = platform::segoe_ui_font();
    const auto sans = platform::cyrillic_sans_font(sans_must_draw());
    s.primary = primary ? Face::read(*primary, 0) : nullptr;
    s.sans = sans && sans != primary ? Face::read(*sans, 0) : nullptr;
    s.built_in = Face::built_in();

    s.bake();
    apply_theme(s.scale);
}

void Fonts::rescale(float scale) {
    State& s = *s_;
    s.scale = scale > 0.0f ? scale : 1.0f;
    if (!s.fonts.empty()) s.bake();
    apply_theme(s.scale);
}

float Fonts::scale() const {
    return s_->scale;
}

ImFont* Fonts::font(TextSize size) const {
    if (s_->fonts.empty()) return ImGui::GetFont();
    return s_->fonts[static_cast<std::size_t>(size)];
}

ImFont* Fonts::password_font() const {
    return s_->password != nullptr ? s_->password : ImGui::GetFont();
}

void Fonts::want(std::string_view text) {
    State& s = *s_;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        // ImGui's own decoding, so that exactly the characters it will look up are noted
        // (U+FFFD for malformed bytes and for what lies beyond its 16-bit characters).
        unsigned int c = 0;
        p += std::max(1, ImTextCharFromUtf8(&c, p, end));
        if (c > IM_UNICODE_CODEPOINT_MAX || s.seen.test(c)) continue;
        s.seen.set(c);
        s.wanted.push_back(static_cast<ImWchar>(c));
    }
}

bool Fonts::bake_wanted() {
    State& s = *s_;
    if (s.wanted.empty() || s.fonts.empty()) return false;
    std::vector<ImWchar> wanted;
    wanted.swap(s.wanted);

    const std::size_t had = s.extra.size();
    std::u32string missing;
    for (ImWchar c : wanted) {
        if (s.drawn_by_a_face(c)) {
            s.extra.push_back(c);
        } else {
            missing.push_back(c);
        }
    }
    if (!missing.empty()) {
        s.add_fallbacks(missing);
        for (char32_t c : missing)
            if (s.drawn_by_a_face(static_cast<ImWchar>(c)))
                s.extra.push_back(static_cast<ImWchar>(c));
    }
    // What no face draws stays marked as seen: it shows as ImGui's fallback mark, and asking
    // again every frame would change nothing.
    if (s.extra.size() == had) return false;
    std::sort(s.extra.begin(), s.extra.end());
    s.bake();
    return true;
}

float ui_scale() {
    return g_live != nullptr ? g_live->scale() : 1.0f;
}

ImFont* font(TextSize size) {
    return g_live != nullptr ? g_live->font(size) : ImGui::GetFont();
}

ImFont* password_font() {
    return g_live != nullptr ? g_live->password_font() : ImGui::GetFont();
}

void want_glyphs(std::string_view utf8) {
    if (g_live != nullptr) g_live->want(utf8);
}

}  // namespace zel_launcher
