// Windows: the font files of the window, asked of DirectWrite.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <dwrite.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "platform/windows_detail.hpp"

namespace zel_launcher::platform {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// The fonts folders: the system's (%WINDIR%\Fonts) and the user's own, where fonts installed
// for one user go.
std::vector<fs::path> font_folders() {
    std::vector<fs::path> folders;
    if (auto system = known_folder(FOLDERID_Fonts)) folders.push_back(*system);
    if (auto local = known_folder(FOLDERID_LocalAppData))
        folders.push_back(*local / L"Microsoft" / L"Windows" / L"Fonts");
    return folders;
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Every scalable font file of the fonts folders, the system's first, each folder by file name.
// Listed once: the folders are read the first time a face is looked for.
const std::vector<fs::path>& installed_font_files() {
    static const std::vector<fs::path> files = [] {
        std::vector<fs::path> all;
        for (const fs::path& folder : font_folders()) {
            std::vector<fs::path> here;
            std::error_code ec;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                const std::wstring ext = lower(it->path().extension().wstring());
                if ((ext == L".ttf" || ext == L".ttc" || ext == L".otf" || ext == L".otc") &&
                    it->is_regular_file(ec))
                    here.push_back(it->path());
            }
            std::sort(here.begin(), here.end(), [](const fs::path& a, const fs::path& b) {
                return lower(a.filename().wstring()) < lower(b.filename().wstring());
            });
            all.insert(all.end(), here.begin(), here.end());
        }
        return all;
    }();
    return files;
}

// The installed file of that name, in the system's folder or the user's.
std::optional<fs::path> installed_font(const wchar_t* name) {
    const std::wstring wanted = lower(name);
    for (const fs::path& file : installed_font_files())
        if (lower(file.filename().wstring()) == wanted) return file;
    return std::nullopt;
}

template <typename T>
struct Com {
    T* p = nullptr;
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p != nullptr) p->Release();
    }
    T* operator->() const { return p; }
};

// Which characters the faces of a font file draw, asked of DirectWrite: it maps the file and
// reads its character map and a few small tables, never the outlines.
class Coverage {
  public:
    Coverage() {
        IUnknown* unknown = nullptr;
        if (SUCCEEDED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                          &unknown)))
            factory_.p = static_cast<IDWriteFactory*>(unknown);
    }

    // The number of faces in the file; 0 when DirectWrite cannot read it.
    UINT32 faces(const fs::path& file) {
        Com<IDWriteFontFile> font_file;
        return analyze(file, font_file).faces;
    }

    struct Check {
        std::vector<bool> drawn;  // per character; empty when the face cannot be read
        bool plain_sans = false;  // an upright sans face of regular weight
    };

    // Which of the characters face `index` of the file draws, and whether it is a plain sans
    // face (from its OS/2 table: weight, italic and oblique bits, and the PANOSE serif style).
    Check check(const fs::path& file, UINT32 index, std::u32string_view chars) {
        Check result;
        Com<IDWriteFontFile> font_file;
        const Analysis analysis = analyze(file, font_file);
        if (index >= analysis.faces) return result;
        Com<IDWriteFontFace> face;
        IDWriteFontFile* files[] = {font_file.p};
        if (FAILED(factory_->CreateFontFace(analysis.type, 1, files, index,
                                            DWRITE_FONT_SIMULATIONS_NONE, &face.p)))
            return result;
        std::vector<UINT32> points(chars.begin(), chars.end());
        std::vector<UINT16> glyphs(points.size());
        if (FAILED(face->GetGlyphIndices(points.data(), static_cast<UINT32>(points.size()),
                                         glyphs.data())))
            return result;
        result.drawn.resize(glyphs.size());
        for (std::size_t i = 0; i < glyphs.size(); ++i) result.drawn[i] = glyphs[i] != 0;

        const void* table = nullptr;
        UINT32 size = 0;
        void* context = nullptr;
        BOOL exists = FALSE;
        if (SUCCEEDED(face->TryGetFontTable(DWRITE_MAKE_OPENTYPE_TAG('O', 'S', '/', '2'), &table,
                                            &size, &context, &exists)) &&
            exists) {
            const auto* bytes = static_cast<const std::uint8_t*>(table);
            auto u16 = [&](std::size_t at) { return (bytes[at] << 8) | bytes[at + 1]; };
            if (size >= 64) {
                const int weight = u16(4);
                const int serif_style = bytes[33];  // PANOSE: 11 to 15 are the sans styles
                const bool slanted = (u16(62) & 0x0201) != 0;  // italic, oblique
                result.plain_sans = weight >= 350 && weight <= 500 && !slanted &&
                                    serif_style >= 11 && serif_style <= 15;
            }
            face->ReleaseFontTable(context);
        }
        return result;
    }

    // For each character, whether face `index` of the file draws it; empty when the file or
    // the face cannot be read.
    std::vector<bool> draws(const fs::path& file, UINT32 index, std::u32string_view chars) {
        return check(file, index, chars).drawn;
    }

  private:
    struct Analysis {
        DWRITE_FONT_FACE_TYPE type = DWRITE_FONT_FACE_TYPE_UNKNOWN;
        UINT32 faces = 0;
    };
    Analysis analyze(const fs::path& file, Com<IDWriteFontFile>& font_file) {
        Analysis analysis;
        if (factory_.p == nullptr ||
            FAILED(factory_->CreateFontFileReference(file.c_str(), nullptr, &font_file.p)))
            return analysis;
        BOOL supported = FALSE;
        DWRITE_FONT_FILE_TYPE file_type = DWRITE_FONT_FILE_TYPE_UNKNOWN;
        UINT32 faces = 0;
        // Bitmap and vector faces cannot go into the atlas, which wants outlines.
        if (SUCCEEDED(font_file->Analyze(&supported, &file_type, &analysis.type, &faces)) &&
            supported &&
            (analysis.type == DWRITE_FONT_FACE_TYPE_TRUETYPE ||
             analysis.type == DWRITE_FONT_FACE_TYPE_TRUETYPE_COLLECTION ||
             analysis.type == DWRITE_FONT_FACE_TYPE_CFF))
            analysis.faces = faces;
        return analysis;
    }

    Com<IDWriteFactory> factory_;
};

Coverage& coverage() {
    static Coverage instance;
    return instance;
}

std::size_t count_true(const std::vector<bool>& flags) {
    return static_cast<std::size_t>(std::count(flags.begin(), flags.end(), true));
}

}  // namespace

std::optional<fs::path> segoe_ui_font() {
    return installed_font(L"segoeui.ttf");
}

std::optional<fs::path> cyrillic_sans_font(std::u32string_view must_draw) {
    if (must_draw.empty())
        must_draw = U"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    // The sans faces every Windows has, then whatever else is installed: the first plain sans
    // face that draws all of must_draw; failing that the first face that does, whatever its
    // style; failing that the one that draws most of it. On a usual system the first file
    // settles it.
    static const wchar_t* const kPreferred[] = {L"arial.ttf", L"tahoma.ttf", L"verdana.ttf",
                                                L"calibri.ttf"};
    std::vector<fs::path> candidates;
    for (const wchar_t* name : kPreferred)
        if (auto file = installed_font(name)) candidates.push_back(std::move(*file));
    for (const fs::path& file : installed_font_files())
        if (std::find(candidates.begin(), candidates.end(), file) == candidates.end())
            candidates.push_back(file);

    std::optional<fs::path> first_complete;
    std::optional<fs::path> best;
    std::size_t best_count = 0;
    for (const fs::path& file : candidates) {
        const Coverage::Check check = coverage().check(file, 0, must_draw);
        if (check.drawn.empty()) continue;
        const std::size_t count = count_true(check.drawn);
        if (count == must_draw.size()) {
            if (check.plain_sans) return file;
            if (!first_complete) first_complete = file;
        }
        if (count > best_count) {
            best = file;
            best_count = count;
        }
    }
    if (first_complete) return first_complete;
    return best;
}

std::vector<FontFace> fallback_fonts_for(std::u32string_view missing) {
    std::vector<FontFace> faces;
    if (missing.empty()) return faces;
    // The faces the system itself falls back to come first, roughly by how often a product
    // name needs them; then every other installed face.
    static const struct {
        const wchar_t* file;
        UINT32 index;
    } kFallbacks[] = {
        {L"seguisym.ttf", 0},  // Segoe UI Symbol: arrows, dingbats, technical and currency signs
        {L"seguiemj.ttf", 0},  // Segoe UI Emoji
        {L"cambria.ttc", 1},   // Cambria Math
        {L"sylfaen.ttf", 0},   // Armenian, Georgian
        {L"Nirmala.ttf", 0},   // the scripts of India
        {L"msyh.ttc", 0},      // Microsoft YaHei: Chinese
        {L"YuGothM.ttc", 0},   // Yu Gothic: Japanese
        {L"malgun.ttf", 0},    // Malgun Gothic: Korean
        {L"LeelawUI.ttf", 0},  // Thai, Lao, Khmer
        {L"ebrima.ttf", 0},    // African scripts
        {L"seguihis.ttf", 0},  // Segoe UI Historic
        {L"arialuni.ttf", 0},  // Arial Unicode MS, where Office installed it
    };
    // Each face taken draws a character that the ones before it do not; done once all are.
    std::u32string left(missing);
    std::vector<std::pair<fs::path, UINT32>> tried;
    auto try_face = [&](const fs::path& file, UINT32 index) {
        if (std::find(tried.begin(), tried.end(), std::pair(file, index)) != tried.end()) return;
        tried.emplace_back(file, index);
        const std::vector<bool> drawn = coverage().draws(file, index, left);
        if (count_true(drawn) == 0) return;
        std::u32string still;
        for (std::size_t i = 0; i < left.size(); ++i)
            if (!drawn[i]) still.push_back(left[i]);
        faces.push_back({file, static_cast<int>(index)});
        left = std::move(still);
    };
    for (const auto& face : kFallbacks) {
        if (left.empty()) return faces;
        if (auto file = installed_font(face.file)) try_face(*file, face.index);
    }
    for (const fs::path& file : installed_font_files()) {
        const UINT32 count = left.empty() ? 0 : coverage().faces(file);
        for (UINT32 i = 0; i < count && !left.empty(); ++i) try_face(file, i);
    }
    return faces;
}

}  // namespace zel_launcher::platform
