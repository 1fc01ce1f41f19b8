// Every screen drawn in every state by a real ImGui context with no GPU behind it, so a
// screen that asserts or crashes shows here; plus keyboard submission and the fonts.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "headless_ui/headless_ui.hpp"
#include "main/app.hpp"
#include "main/fake_context.hpp"
#include "main/fonts.hpp"
#include "main/meter_probe.hpp"
#include "main/progress.hpp"
#include "main/texts.hpp"
#include "main/theme.hpp"
#include "main/ui/product_card.hpp"
#include "net/store/disk_use.hpp"
#include "net/store/product_record.hpp"
#include "net/store/product_store.hpp"
#include "net/core/texts.hpp"
#include "platform/platform.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace zel_test {
namespace {

using namespace zel_launcher;
using namespace std::chrono_literals;

using zel_tools::HeadlessUi;
using zel_tools::kBackspace;
using zel_tools::kEnter;
using zel_tools::kKeypadEnter;
using zel_tools::kSpace;
using zel_tools::kTab;

net::Entitlement product(std::string slug, std::optional<std::string> version, bool build) {
    std::optional<net::Latest> latest;
    if (build) latest = net::Latest{slug + ".zip", 100, "00"};
    return net::Entitlement{slug, "Продукт " + slug, std::move(version), "bin/run", latest};
}

class ScreensTest : public ::testing::Test {
  protected:
    ScreensTest() : ctx(std::make_shared<FakeContext>()) {}

    App make_app(bool signed_in) {
        std::optional<net::Saved> stored;
        if (signed_in) stored = net::Saved{"tok", "demo@zel.local"};
        App app(net::client_with_timeout(2s), home_.folders(), stored);
        app.refresh_pending = false;  // the screens only; no worker
        return app;
    }

    // Each state as a change to a fresh App; every one is drawn for a few frames.
    std::vector<std::pair<const char*, std::function<void(App&)>>> states() {
        return {
            {"sign-in idle", [](App&) {}},
            {"sign-in input missing",
             [](App& a) {
                 a.notice.status = text::kEnterCredentials;
                 a.notice.status_is_error = true;
             }},
            {"signing in",
             [](App& a) {
                 a.email_input = "demo@zel.local";
                 a.password_input = "secret";
                 a.notice.busy = true;
                 a.notice.status = text::kSigningIn;
             }},
            {"busy without text", [](App& a) { a.notice.busy = true; }},
            {"session expired", [](App& a) { a.notice.status = text::kSessionExpired; }},
            {"long error",
             [](App& a) {
                 a.notice.status =
                     "сеть: error sending request for url (http://127.0.0.1:1/api/v1/auth/login) " +
                     std::string(300, 'x');
                 a.notice.status_is_error = true;
             }},
            {"library syncing",
             [](App& a) {
                 a.signed_in = true;
                 a.notice.busy = true;
                 a.notice.status = text::kSyncing;
             }},
            {"library empty", [](App& a) { a.signed_in = true; }},
            {"library cards",
             [](App& a) {
                 a.signed_in = true;
                 a.products = {product("hello", "1.2.0", true),
                               product("notes", std::nullopt, true), product("soon", "0.1", false)};
             }},
            {"library running",
             [](App& a) {
                 a.signed_in = true;
                 a.products = {product("hello", "1.2.0", true)};
                 a.notice.busy = true;
                 a.notice.status = "Работает Продукт hello…";
                 a.running = "hello";
             }},
            {"library downloading",
             [](App& a) {
                 a.signed_in = true;
                 a.products = {product("hello", "1.2.0", true)};
                 a.notice.start(net::text::kDownloading);
                 a.notice.advance(ProgressReading{net::StepProgress::Step::download, 312u << 20,
                                                  1u << 30, 48.0 * (1 << 20)});
             }},
            {"library downloading, length unknown",
             [](App& a) {
                 a.signed_in = true;
                 a.notice.start(net::text::kDownloading);
                 a.notice.advance(ProgressReading{net::StepProgress::Step::download, 5000,
                                                  std::nullopt, std::nullopt});
             }},
            {"library downloaded, not yet verified",
             [](App& a) {
                 a.signed_in = true;
                 a.notice.start(net::text::kDownloading);
                 a.notice.advance(ProgressReading{net::StepProgress::Step::download, 1u << 30,
                                                  1u << 30, 48.0 * (1 << 20)});
             }},
            {"library unpacking",
             [](App& a) {
                 a.signed_in = true;
                 a.products = {product("hello", "1.2.0", true)};
                 a.notice.start(net::text::kInstalling);
                 a.notice.advance(
                     ProgressReading{net::StepProgress::Step::unpack, 120, 2042, std::nullopt});
             }},
            {"library error",
             [](App& a) {
                 a.signed_in = true;
                 a.products = {product("hello", "1.2.0", true)};
                 a.notice.status = "Контрольная сумма sha256 не совпала";
                 a.notice.status_is_error = true;
             }},
            {"library offline",
             [](App& a) {
                 a.signed_in = true;
                 a.products = {product("hello", "1.2.0", true)};
                 a.notice.fail(std::string(text::kOfflinePrefix) +
                               "сеть: error sending request for url "
                               "(http://127.0.0.1:1/api/v1/entitlements)");
             }},
            {"long e-mail",
             [](App& a) {
                 a.signed_in = true;
                 a.account_email = std::string(120, 'm') + "@zel.local";
             }},
            {"installed, with its size and the menu",
             [this](App& a) {
                 a.signed_in = true;
                 a.products = {product("disk", "1.2.0", true), product("notes", "1.0", true)};
                 installed_on_disk(a);
             }},
            {"a check found damage: the repair offered",
             [this](App& a) {
                 a.signed_in = true;
                 a.products = {product("disk", "1.2.0", true)};
                 installed_on_disk(a);
                 a.needs_repair["disk"] = net::FileCheck::Verdict::damaged;
                 a.notice.fail(net::text::fill(net::text::kDamagedAndMissing, {"2", "1"}));
             }},
            {"checking files",
             [this](App& a) {
                 a.signed_in = true;
                 a.products = {product("disk", "1.2.0", true)};
                 installed_on_disk(a);
                 a.notice.start(net::text::kCheckingFiles);
                 a.notice.advance(ProgressReading{net::StepProgress::Step::download, 3u << 30,
                                                  12u << 30, 300.0 * (1 << 20)});
             }},
            {"removing",
             [this](App& a) {
                 a.signed_in = true;
                 a.products = {product("disk", "1.2.0", true)};
                 installed_on_disk(a);
                 a.notice.start(text::kRemoving);
             }},
            {"confirming the removal of a product",
             [this](App& a) {
                 a.signed_in = true;
                 a.products = {product("disk", "1.2.0", true)};
                 installed_on_disk(a);
                 a.pending_removal =
                     PendingRemoval{"disk", "Продукт disk", std::nullopt, 2, 13314398618u};
             }},
            {"confirming the removal of old versions, a long name",
             [this](App& a) {
                 a.signed_in = true;
                 a.products = {product("disk", "1.2.0", true)};
                 installed_on_disk(a);
                 a.pending_removal =
                     PendingRemoval{"disk", std::string(200, 'N'), "1.2.0", 1, 3328599654u};
             }},
            {"many products",
             [](App& a) {
                 a.signed_in = true;
                 for (int i = 0; i < 500; ++i)
                     a.products.push_back(product("p" + std::to_string(i), "1", i % 3 != 0));
             }},
        };
    }

    // The product "disk" 1.2.0 installed beside an older 1.1.0, as a count of the disk found them
    // (a slug of its own: the other states' products stay not installed).
    void installed_on_disk(App& a) {
        for (const char* v : {"1.1.0", "1.2.0"}) {
            const fs::path dir = net::product_dir(home_.apps_dir(), "disk", v);
            fs::create_directories(dir);
            write_file(dir / ".ok", "");
            write_file(dir / "data.bin", std::string(1000, 'd'));
        }
        net::ProductOnDisk use;
        use.versions = {net::VersionOnDisk{"1.1.0", 3328599654u, true},
                        net::VersionOnDisk{"1.2.0", 9985798964u, true}};
        a.disk["disk"] = use;
    }

    IsolatedHome home_;
    ScopedEnv base_{"ZEL_BASE", "http://127.0.0.1:" + std::to_string(unused_port())};
    std::shared_ptr<FakeContext> ctx;
};

TEST_F(ScreensTest, EveryStateDrawsAtSeveralScalesAndSizes) {
    struct Setup {
        float scale;
        ImVec2 size;
    };
    for (const Setup setup : {Setup{1.0f, {760, 560}}, Setup{1.0f, {720, 420}},
                              Setup{2.0f, {760, 560}}, Setup{1.0f, {1920, 1080}}}) {
        HeadlessUi ui(setup.scale, setup.size);
        for (auto& [name, change] : states()) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(setup.scale));
            App app = make_app(false);
            change(app);
            for (int i = 0; i < 3; ++i) EXPECT_GT(ui.frame(app, ctx), 0);
        }
    }
    EXPECT_TRUE(ctx->calls().empty());  // drawing alone asks nothing of the window
}

TEST_F(ScreensTest, FontsCoverTheScreensTextsAndMaskPasswordsWithBullets) {
    HeadlessUi ui;
    for (TextSize size : kTextSizes) {
        SCOPED_TRACE(points(size));
        ImFont* f = font(size);
        EXPECT_FLOAT_EQ(f->FontSize, std::round(points(size)));
        for (ImWchar c : {ImWchar(u'Ж'), ImWchar(u'я'), ImWchar(0x2026), ImWchar(0x2022),
                          ImWchar(0x203A), ImWchar(0x25CF), ImWchar(u'@')})
            EXPECT_NE(f->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }
    EXPECT_EQ(password_font()->FindGlyph('*'), password_font()->FindGlyph(0x2022));
    EXPECT_NE(font(TextSize::Body)->FindGlyph('*'), font(TextSize::Body)->FindGlyph(0x2022));
    EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, 8.0f);
    EXPECT_EQ(ImGui::GetStyle().FramePadding.y, 8.0f);
}

// The characters of `chars` that the font has no glyph for, as "U+2116 U+20BD".
std::string unbaked(ImFont* f, std::u16string_view chars) {
    std::string out;
    for (char16_t c : chars) {
        if (f->FindGlyphNoFallback(c) != nullptr) continue;
        char code[12];
        std::snprintf(code, sizeof code, "U+%04X ", static_cast<unsigned>(c));
        out += code;
    }
    return out;
}

// Russian text is full of dashes, numero signs and quotes; names also bring currency signs,
// Greek, Latin beyond Latin-1, ticks.
constexpr const char* kSymbolName = "Заметки — beta № 2 «x» “q” ₽ € Ω ✓";

TEST_F(ScreensTest, CharactersOfArrivingDataAreBakedBeforeTheNextFrame) {
    struct Case {
        const char* name;
        std::optional<net::Saved> stored;
        std::function<void(App&)> arrive;
        TextSize size;  // the size the text is drawn at
        std::u16string_view chars;
    };
    std::vector<net::Entitlement> list;
    for (int i = 0; i < 100; ++i) list.push_back(product("p" + std::to_string(i), "1", true));
    list.front().name = kSymbolName;
    list.back().name = "Ωmega Ǆ ő ŉ";  // far below the visible cards
    const Case cases[] = {
        {"product list", net::Saved{"tok", "demo@zel.local"},
         [&](App& a) { a.tx.send(msg::Products{list}); }, TextSize::Title,
         u"—№«»“”₽€Ω✓Ǆőŉ"},
        {"version", net::Saved{"tok", "demo@zel.local"},
         [](App& a) { a.tx.send(msg::Products{{product("x", "1.0–rc·2", true)}}); },
         TextSize::Caption, u"–·"},
        {"stored e-mail", net::Saved{"tok", "ω.№7@zel.local"}, [](App&) {}, TextSize::Small, u"ω№"},
        {"error text", std::nullopt, [](App& a) { a.notice.fail("ошибка сервера: 503 “Ξ” — ₴"); },
         TextSize::Small, u"“”Ξ—₴"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessUi ui;
        App app(net::client_with_timeout(2s), home_.folders(), c.stored);
        app.refresh_pending = false;
        std::u16string beyond_latin1;
        for (char16_t ch : c.chars)
            if (ch > 0xFF) beyond_latin1 += ch;
        EXPECT_EQ(unbaked(font(c.size), beyond_latin1).size(), beyond_latin1.size() * 7)
            << "already in the start-up set";
        c.arrive(app);
        ui.frame(app, ctx);
        EXPECT_EQ(ui.bakes, 1);
        EXPECT_EQ(unbaked(font(c.size), c.chars), "");
        EXPECT_EQ(unbaked(font(TextSize::Display), c.chars),
                  "");  // every size, not only the one drawn
        // Nothing new: no further rebuild, and the password mask survived the last one.
        ui.frame(app, ctx);
        EXPECT_EQ(ui.bakes, 1);
        EXPECT_EQ(password_font()->FindGlyph('*'), password_font()->FindGlyph(0x2022));
    }
}

TEST_F(ScreensTest, TypedCharactersAreBaked) {
    HeadlessUi ui;
    App app = make_app(false);
    ui.frame(app, ctx);
    ui.key(app, ctx, kTab);
    ASSERT_EQ(ui.bakes, 0);
    ui.type(app, ctx, "Ю№—€ϖ");
    EXPECT_EQ(app.email_input, "Ю№—€ϖ");
    EXPECT_EQ(ui.bakes, 1);
    EXPECT_EQ(unbaked(font(TextSize::Body), u"№—€ϖ"), "");
    // A password is never drawn, so what is typed there is not baked.
    ui.key(app, ctx, kTab);
    ui.type(app, ctx, "ЀѼ");
    EXPECT_EQ(app.password_input, "ЀѼ");
    EXPECT_EQ(ui.bakes, 1);
    EXPECT_EQ(unbaked(font(TextSize::Body), u"ЀѼ"), "") << "Cyrillic is in the start-up set";
    EXPECT_EQ(unbaked(font(TextSize::Body), u"₿"), "U+20BF ");
}

TEST_F(ScreensTest, CharactersTheSansFaceLacksComeFromAnotherInstalledFace) {
    // U+2705 is not in DejaVu Sans; scripts/setup installs a symbol face that has it. U+0378 is
    // unassigned, so no face draws it.
    const auto faces = platform::fallback_fonts_for(U"✅");
    ASSERT_FALSE(faces.empty());
    ASSERT_TRUE(platform::cyrillic_sans_font().has_value());
    EXPECT_NE(faces.front().file, *platform::cyrillic_sans_font());
    EXPECT_TRUE(platform::fallback_fonts_for(U"͸").empty());
    EXPECT_TRUE(platform::fallback_fonts_for(U"").empty());
    // A face is listed only for what the faces before it lack.
    const auto mixed = platform::fallback_fonts_for(U"✅№");
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0].file, *platform::cyrillic_sans_font());
    EXPECT_EQ(mixed[1], faces.front());

    HeadlessUi ui;
    App app = make_app(true);
    app.tx.send(msg::Products{{net::Entitlement{"done", "Готово ✅ № ͸", "1", "", {}}}});
    ui.frame(app, ctx);
    EXPECT_EQ(ui.bakes, 1);
    for (TextSize size : {TextSize::Caption, TextSize::Title, TextSize::Display}) {
        SCOPED_TRACE(points(size));
        EXPECT_EQ(unbaked(font(size), u"✅№Г"), "");
        EXPECT_EQ(unbaked(font(size), u"͸"), "U+0378 ");
    }
    for (int i = 0; i < 3; ++i) ui.frame(app, ctx);
    EXPECT_EQ(ui.bakes, 1) << "a character no face draws is not asked for again";
}

// ctest runs this with fontconfig set up to know no face (fonts.built_in_face); with installed
// faces it has nothing to show.
TEST_F(ScreensTest, WithoutInstalledFacesTheBuiltInFaceDrawsRussianAndTheSymbols) {
    if (platform::segoe_ui_font() || platform::cyrillic_sans_font())
        GTEST_SKIP() << "faces are installed";
    HeadlessUi ui;
    for (TextSize size : {TextSize::Tiny, TextSize::Body, TextSize::Large, TextSize::Display}) {
        SCOPED_TRACE(points(size));
        EXPECT_EQ(font(size)->FontSize, std::round(points(size)));
        EXPECT_EQ(unbaked(font(size), u"Вход Ёё ЖжЯя éß@ …•›●"), "");
    }
    EXPECT_EQ(password_font()->FindGlyph('*'), password_font()->FindGlyph(0x2022));

    // Signs of Russian text beyond the start-up set come from it too; what it lacks stays out.
    App app = make_app(true);
    app.tx.send(
        msg::Products{{net::Entitlement{"p", "Цена — 5 ₽ № 1 ✅", "1", "", {}}}});
    ui.frame(app, ctx);
    EXPECT_EQ(ui.bakes, 1);
    EXPECT_EQ(unbaked(font(TextSize::Title), u"—₽№✅"), "U+2705 ");
}

// The window moved to a monitor of another scale: every text size baked anew for it, the
// characters that data brought before still there, and the style built from the launcher's
// unscaled one, never on top of the last scale's.
TEST_F(ScreensTest, RescaleBakesEveryTextSizeAndBuildsTheStyleOnceForTheNewScale) {
    HeadlessUi ui;
    App app = make_app(true);
    // Signs beyond the start-up set that every face drawing Russian text has, the built-in too.
    app.tx.send(msg::Products{{net::Entitlement{"s", "Знаки — № ₽", "1", "", {}}}});
    ui.frame(app, ctx);
    ASSERT_EQ(ui.bakes, 1);

    const ImGuiStyle unscaled;  // ImGui's sizes, before the launcher's own
    for (float scale : {2.0f, 1.0f, 1.5f, 1.5f, 1.25f, 1.0f}) {
        SCOPED_TRACE(scale);
        ui.rescale(scale);
        EXPECT_EQ(ui.fonts.scale(), scale);
        EXPECT_EQ(pt(20), 20 * scale);
        for (TextSize size : kTextSizes) {
            SCOPED_TRACE(points(size));
            EXPECT_EQ(font(size)->FontSize, std::round(points(size) * scale));
            EXPECT_EQ(unbaked(font(size), u"Жя…•›●—№₽"), "");
        }
        EXPECT_EQ(password_font()->FontSize, std::round(points(TextSize::Body) * scale));
        EXPECT_EQ(password_font()->FindGlyph('*'), password_font()->FindGlyph(0x2022));
        EXPECT_EQ(ImGui::GetIO().FontDefault, font(TextSize::Body));

        // ImGui scales a style to whole pixels.
        const ImGuiStyle& style = ImGui::GetStyle();
        EXPECT_FLOAT_EQ(style.ItemSpacing.x, std::floor(8 * scale));
        EXPECT_FLOAT_EQ(style.FramePadding.x, std::floor(12 * scale));
        EXPECT_FLOAT_EQ(style.FramePadding.y, std::floor(8 * scale));
        EXPECT_FLOAT_EQ(style.WindowRounding, std::floor(12 * scale));
        EXPECT_FLOAT_EQ(style.ScrollbarSize, std::floor(unscaled.ScrollbarSize * scale));
        EXPECT_FLOAT_EQ(style.FrameBorderSize, 1.0f) << "strokes are not scaled by the style";

        EXPECT_GT(ui.frame(app, ctx), 0);
        EXPECT_EQ(ui.bakes, 1) << "nothing that was baked before is missing now";
    }
}

// Where every vertex of the last frame lies, and its colour.
std::vector<std::tuple<float, float, ImU32>> drawn_vertices() {
    std::vector<std::tuple<float, float, ImU32>> out;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
            out.emplace_back(v.pos.x, v.pos.y, v.col);
    return out;
}

// A window moved to a monitor of another scale draws each screen exactly as one that started
// there: nothing of the first scale is left in the fonts, the style or the lengths.
TEST_F(ScreensTest, ARescaledWindowDrawsEveryStateAsOneStartedAtThatScale) {
    auto draw_states = [&](HeadlessUi& ui) {
        std::vector<std::vector<std::tuple<float, float, ImU32>>> frames;
        for (auto& [name, change] : states()) {
            App app = make_app(false);
            change(app);
            for (int i = 0; i < 3; ++i) ui.frame(app, ctx);
            frames.push_back(drawn_vertices());
        }
        return frames;
    };
    struct Move {
        float from, to;
    };
    for (const Move move : {Move{1.0f, 2.0f}, Move{2.0f, 1.0f}, Move{1.0f, 1.25f}}) {
        SCOPED_TRACE(std::to_string(move.from) + " to " + std::to_string(move.to));
        std::vector<std::vector<std::tuple<float, float, ImU32>>> started, moved;
        {
            HeadlessUi ui(move.to);
            started = draw_states(ui);
        }
        {
            HeadlessUi ui(move.from);
            ui.rescale(move.to);
            moved = draw_states(ui);
        }
        ASSERT_EQ(started.size(), moved.size());
        for (std::size_t i = 0; i < started.size(); ++i) {
            SCOPED_TRACE(states()[i].first);
            ASSERT_FALSE(started[i].empty());
            ASSERT_EQ(started[i].size(), moved[i].size());
            std::size_t differ = 0;
            while (differ < started[i].size() && started[i][differ] == moved[i][differ]) ++differ;
            EXPECT_EQ(differ, started[i].size()) << "the first vertex that differs";
        }
    }
}

TEST_F(ScreensTest, EnterInEitherFieldSubmitsInTheSameFrame) {
    for (int enter : {kEnter, kKeypadEnter}) {
        for (int tabs : {1, 2}) {  // one Tab: the e-mail field; two: the password field
            SCOPED_TRACE(std::to_string(enter) + " after " + std::to_string(tabs) + " tabs");
            HeadlessUi ui;
            App app = make_app(false);
            app.email_input = "demo@zel.local";
            app.password_input = "pw";
            ui.frame(app, ctx);
            for (int i = 0; i < tabs; ++i) ui.key(app, ctx, kTab);
            ui.type(app, ctx, "x");
            ASSERT_FALSE(app.notice.busy);
            ui.frame(app, ctx, [&](ImGuiIO& io) { io.KeysDown[enter] = true; });
            EXPECT_TRUE(app.notice.busy);
            EXPECT_EQ(app.notice.status, text::kSigningIn);
            // Tabbing into a field selects its text, so the typed letter replaced it.
            EXPECT_EQ(app.email_input, tabs == 1 ? "x" : "demo@zel.local");
            EXPECT_EQ(app.password_input, tabs == 1 ? "pw" : "x");
            ui.frame(app, ctx, [&](ImGuiIO& io) { io.KeysDown[enter] = false; });
        }
    }
}

TEST_F(ScreensTest, LeavingAFieldWithTabDoesNotSubmit) {
    HeadlessUi ui;
    App app = make_app(false);
    ui.frame(app, ctx);
    ui.key(app, ctx, kTab);
    ui.type(app, ctx, "a@b");
    ui.key(app, ctx, kTab);  // on to the password field
    ui.type(app, ctx, "pw");
    EXPECT_EQ(app.email_input, "a@b");
    EXPECT_EQ(app.password_input, "pw");
    EXPECT_FALSE(app.notice.busy);
    EXPECT_EQ(app.notice.status, "");
}

TEST_F(ScreensTest, EnterWithMissingInputShowsTheErrorNotice) {
    HeadlessUi ui;
    App app = make_app(false);
    app.email_input = "   ";
    ui.frame(app, ctx);
    ui.key(app, ctx, kTab);
    ui.frame(app, ctx, [&](ImGuiIO& io) { io.KeysDown[kEnter] = true; });
    EXPECT_FALSE(app.notice.busy);
    EXPECT_EQ(app.notice.status, text::kEnterCredentials);
    EXPECT_TRUE(app.notice.status_is_error);
}

// Whether the last frame drew any vertex of exactly this colour.
bool drew_colour(ImU32 colour) {
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
            if (v.col == colour) return true;
    return false;
}

TEST_F(ScreensTest, ALaunchClickDisablesTheCardsBelowInTheSameFrame) {
    HeadlessUi ui;
    App app = make_app(true);
    app.products = {product("first", "1", true), product("second", "1", true)};
    const ImU32 faded = IM_COL32(240, 97, 107, 153);  // the disabled alpha of the theme
    const ImVec2 first_launch(570, 124);  // "Скачать и запустить" of the first card

    ui.frame(app, ctx, [&](ImGuiIO& io) { io.MousePos = first_launch; });
    ui.frame(app, ctx, [&](ImGuiIO& io) { io.MouseDown[0] = true; });
    EXPECT_FALSE(drew_colour(faded));
    ui.frame(app, ctx, [&](ImGuiIO& io) { io.MouseDown[0] = false; });
    ASSERT_TRUE(app.notice.busy);     // the click started the launch in this frame
    EXPECT_TRUE(drew_colour(faded));  // the card below it, already disabled

    // The launch fails on the unreachable service; let its worker and the refresh it asks
    // for end before the test's folders go away. The launch's failure stays beside the
    // refresh, which finds no service either.
    ASSERT_TRUE(pump_until(app, ctx, [&] {
        return !app.notice.busy && app.notice.status.starts_with(net::text::kDownloadError);
    }));
}

// With a stored session and no service, the library shows the installed product from its kept
// record, the notice says why, and the card's button starts the product.
TEST_F(ScreensTest, WithoutTheServiceTheInstalledProductIsShownAndStarts) {
    const net::Entitlement installed{"hello", "Продукт hello", "1.2.0", executable_name("run"),
                                     net::Latest{"hello.zip", 100, "00"}};
    const fs::path dir = net::product_dir(home_.apps_dir(), "hello", "1.2.0");
    fs::create_directories(dir);
    write_file(dir / executable_name("run"), test_product());
    write_file(dir / "steps.txt", "touch ran.txt\n");
    write_file(dir / ".ok", "");
    net::keep_product_record(dir.parent_path(), installed, "demo@zel.local");

    HeadlessUi ui;
    App app = make_app(true);
    app.refresh_pending = true;  // the first frame's refresh, which finds no service
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    ASSERT_EQ(app.products.size(), 1u);
    EXPECT_TRUE(app.notice.status.starts_with(std::string(text::kOfflinePrefix) + "сеть: "))
        << app.notice.status;
    const ImVec2 launch(600, 124);  // within "Запустить" of the first card
    ui.frame(app, ctx, [&](ImGuiIO& io) { io.MousePos = launch; });
    ui.frame(app, ctx, [&](ImGuiIO& io) { io.MouseDown[0] = true; });
    ui.frame(app, ctx, [&](ImGuiIO& io) { io.MouseDown[0] = false; });
    ASSERT_TRUE(app.notice.busy) << "the card's button did not start the product";
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
    EXPECT_EQ(app.notice.status, "Продукт hello завершен");
    EXPECT_TRUE(fs::exists(dir / "ran.txt"));
}

ImGuiWindow* list_window() {
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::string(w->Name).find("##products") != std::string::npos) return w;
    return nullptr;
}

TEST_F(ScreensTest, LongListDrawsOnlyVisibleCardsButScrollsOverAll) {
    HeadlessUi ui;
    App few = make_app(true);
    for (int i = 0; i < 20; ++i)
        few.products.push_back(product("p" + std::to_string(i), "1", true));
    App many = make_app(true);
    for (int i = 0; i < 20000; ++i)
        many.products.push_back(product("p" + std::to_string(i), "1", true));

    int few_vertices = 0, many_vertices = 0;
    for (int i = 0; i < 3; ++i) few_vertices = ui.frame(few, ctx);
    for (int i = 0; i < 3; ++i) many_vertices = ui.frame(many, ctx);
    EXPECT_LT(many_vertices, few_vertices * 2);

    ImGuiWindow* list = list_window();
    ASSERT_NE(list, nullptr);
    const float pitch = ui::card_height() + 16;
    EXPECT_NEAR(list->ContentSize.y, 20000 * pitch, pitch);
    EXPECT_GT(list->ScrollMax.y, 19990 * pitch);

    // The whole range is reachable.
    list->ScrollTarget.y = list->ScrollMax.y;
    list->ScrollTargetCenterRatio.y = 0.0f;
    for (int i = 0; i < 3; ++i) ui.frame(many, ctx);
    EXPECT_GT(list->Scroll.y, 19990 * pitch);
}

TEST_F(ScreensTest, ListAreaLeavesRoomForTheNoticeBox) {
    HeadlessUi ui;
    App app = make_app(true);
    for (int i = 0; i < 50; ++i)
        app.products.push_back(product("p" + std::to_string(i), "1", true));
    ui.frame(app, ctx);
    ui.frame(app, ctx);
    const float without_notice = list_window()->Size.y;
    app.notice.busy = true;
    app.notice.status = text::kSyncing;
    ui.frame(app, ctx);
    ui.frame(app, ctx);
    const float with_notice = list_window()->Size.y;
    EXPECT_LT(with_notice, without_notice - 30);
    // The list ends where the panel's bottom margin begins when no notice is shown.
    EXPECT_NEAR(list_window()->Pos.y + without_notice, 560 - 20, 1.0f);
}

int vertices_of(ImU32 colour) {
    int n = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) n += v.col == colour;
    return n;
}

TEST_F(ScreensTest, TheMeterLineStandsUnderTheNoticeTextAndTheListMakesRoom) {
    const ImU32 accent = IM_COL32(240, 97, 107, 255);
    const ImU32 muted = IM_COL32(154, 154, 160, 255);
    using Step = net::StepProgress::Step;
    for (float scale : {1.0f, 1.25f, 1.5f, 2.0f}) {
        SCOPED_TRACE(scale);
        HeadlessUi ui(scale);
        App app = make_app(true);
        for (int i = 0; i < 50; ++i)
            app.products.push_back(product("p" + std::to_string(i), "1", false));
        app.notice.start(net::text::kDownloading);
        auto draw = [&] {
            ui.frame(app, ctx);
            ui.frame(app, ctx);
            return std::tuple{list_window()->Size.y, vertices_of(accent), vertices_of(muted)};
        };
        const auto [plain_list, plain_accent, plain_muted] = draw();
        // Half done: the bar fills with the accent, the text below it is muted.
        app.notice.advance(ProgressReading{Step::download, 512u << 20, 1u << 30, std::nullopt});
        const auto [half_list, half_accent, half_muted] = draw();
        EXPECT_LT(half_list, plain_list - 10 * scale) << "the list gives room to the line";
        EXPECT_GT(half_accent, plain_accent);
        EXPECT_GT(half_muted, plain_muted);
        // Without a total there is nothing to fill: the text alone.
        app.notice.advance(ProgressReading{Step::download, 5000, std::nullopt, std::nullopt});
        const auto [open_list, open_accent, open_muted] = draw();
        EXPECT_EQ(open_accent, plain_accent);
        EXPECT_GT(open_muted, plain_muted);
        // The next status text ends the line, and the list gets its room back.
        app.tx.send(msg::Progress{net::text::kVerifying});
        const auto [after_list, after_accent, after_muted] = draw();
        EXPECT_EQ(after_list, plain_list);
        EXPECT_EQ(after_muted, plain_muted);
    }
}

// The stop beside the progress line: only while bytes are still to come, and in one place
// while the figures change.
TEST_F(ScreensTest, TheStopButtonStandsBesideTheLineOnlyWhileTheDownloadRuns) {
    using Step = net::StepProgress::Step;
    struct Case {
        const char* name;
        std::optional<ProgressReading> reading;  // none: busy with a text only
        bool button;
    };
    const Case cases[] = {
        {"downloading", ProgressReading{Step::download, 312u << 20, 1u << 30, 48.0 * (1 << 20)},
         true},
        {"length unknown", ProgressReading{Step::download, 5000, std::nullopt, std::nullopt}, true},
        {"every byte in", ProgressReading{Step::download, 1u << 30, 1u << 30, 1e6}, false},
        {"unpacking", ProgressReading{Step::unpack, 120, 2042, std::nullopt}, false},
        {"verifying", std::nullopt, false},
    };
    for (float scale : {1.0f, 2.0f}) {
        HeadlessUi ui(scale);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            App app = make_app(true);
            app.products = {product("hello", "1.2.0", true)};
            app.notice.start(net::text::kDownloading);
            if (c.reading) app.notice.advance(*c.reading);
            EXPECT_EQ(app.download_stoppable(), c.button);
            const auto button = meter_button(ui, app, ctx, 4.0f);
            EXPECT_EQ(button.has_value(), c.button);
            // It stands within the notice box: the window's margin is 20 points.
            if (button) {
                EXPECT_LT(button->x, (760 - 20) * scale);
            }
        }
        // Not busy, the same reading: nothing runs that could be stopped.
        App idle = make_app(true);
        idle.notice.meter = cases[0].reading;
        EXPECT_FALSE(meter_button(ui, idle, ctx, 4.0f).has_value());
    }

    // The figures grow and shrink as the download goes; the button does not move.
    HeadlessUi ui;
    App app = make_app(true);
    app.notice.start(net::text::kDownloading);
    std::optional<float> at;
    for (const ProgressReading& r :
         {ProgressReading{Step::download, 0, 9u << 20, std::nullopt},
          ProgressReading{Step::download, 1u << 20, 9u << 20, 950.0 * 1024},
          ProgressReading{Step::download, 8u << 20, 9u << 20, 3.5 * (1 << 20)},
          ProgressReading{Step::download, 5u << 20, 9u << 20, 11.0},
          ProgressReading{Step::download, 100u << 20, 4000u << 20, 2.0 * (1 << 20)}}) {
        SCOPED_TRACE(progress_text(r));
        if (r.total == 4000u << 20) at.reset();  // another build: a wider total
        app.notice.advance(r);
        const auto button = meter_button(ui, app, ctx);
        ASSERT_TRUE(button.has_value());
        if (at) {
            EXPECT_EQ(button->x, *at);
        }
        at = button->x;
    }
}

// --- The keyboard -------------------------------------------------------------------------------

// The ids the screens give their items: the central panel's, and those of a card in the list.
ImGuiID panel_item(const char* name) {
    return ImHashStr(name, 0, ImGui::FindWindowByName("##central")->ID);
}
ImGuiID card_item(int index, const char* name) {
    return ImHashStr(name, 0, ImHashData(&index, sizeof index, list_window()->ID));
}

void shift_tab(HeadlessUi& ui, App& app, const ContextPtr& ctx) {
    ui.frame(app, ctx, [](ImGuiIO& io) {
        io.KeyShift = true;
        io.KeysDown[kTab] = true;
    });
    ui.frame(app, ctx, [](ImGuiIO& io) {
        io.KeysDown[kTab] = false;
        io.KeyShift = false;
    });
}

// The focused item's rectangle in the last frame.
ImRect focused_rect() {
    ImGuiWindow* w = GImGui->NavWindow;
    return ImGui::WindowRectRelToAbs(w, w->NavRectRel[0]);
}

// The box around the vertices of the full accent colour that lie outside `item` but within
// `reach` pixels of it; inverted when there are none.
ImRect accent_around(const ImRect& item, float reach) {
    const ImU32 accent = IM_COL32(240, 97, 107, 255);
    ImRect outer = item;
    outer.Expand(reach);
    ImRect found(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
            if (v.col != accent || !outer.Contains(v.pos)) continue;
            if (v.pos.x > item.Min.x && v.pos.x < item.Max.x && v.pos.y > item.Min.y &&
                v.pos.y < item.Max.y)
                continue;
            found.Add(v.pos);
        }
    return found;
}

// Tab from nowhere visits `order` and comes round to its first item again; Shift+Tab goes back
// the same way.
void expect_tab_order(HeadlessUi& ui, App& app, const ContextPtr& ctx,
                      const std::vector<std::pair<const char*, ImGuiID>>& order) {
    for (std::size_t i = 0; i <= order.size(); ++i) {
        ui.key(app, ctx, kTab);
        const auto& [name, id] = order[i % order.size()];
        EXPECT_EQ(GImGui->NavId, id) << "Tab " << i + 1 << " should reach " << name;
    }
    for (std::size_t i = order.size(); i-- > 0;) {
        shift_tab(ui, app, ctx);
        const auto& [name, id] = order[i];
        EXPECT_EQ(GImGui->NavId, id) << "Shift+Tab back to " << name;
    }
}

TEST_F(ScreensTest, TabGoesThroughTheSignInScreenAndSkipsTheButtonWhileBusy) {
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "signing in" : "idle");
        HeadlessUi ui;
        App app = make_app(false);
        app.notice.busy = busy;
        // ImGui puts the focus on the first item when the window appears, unshown; the first
        // Tab still goes to that item, not past it.
        for (int i = 0; i < 3; ++i) ui.frame(app, ctx);
        std::vector<std::pair<const char*, ImGuiID>> order = {
            {"e-mail", panel_item("##email")}, {"password", panel_item("##password")}};
        if (!busy) order.emplace_back("sign-in button", panel_item("##sign-in"));
        order.emplace_back("registration link", panel_item("##register"));
        expect_tab_order(ui, app, ctx, order);
    }
}

TEST_F(ScreensTest, EnterOrSpaceOnTheFocusedSignInItemsPressesThem) {
    for (int key : {kEnter, kSpace, kKeypadEnter}) {
        SCOPED_TRACE(key);
        auto window = std::make_shared<FakeContext>();
        HeadlessUi ui;
        App app = make_app(false);
        app.email_input = "demo@zel.local";
        app.password_input = "pw";
        ui.frame(app, window);
        for (int i = 0; i < 4; ++i) ui.key(app, window, kTab);  // the registration link
        ASSERT_EQ(GImGui->NavId, panel_item("##register"));
        ui.key(app, window, key);
        EXPECT_EQ(window->window_calls(),
                  std::vector<std::string>{"url " + net::base() + text::kRegisterPath});
        EXPECT_FALSE(app.notice.busy);

        shift_tab(ui, app, window);  // the sign-in button
        ASSERT_EQ(GImGui->NavId, panel_item("##sign-in"));
        ui.key(app, window, key);
        // Signing in, or already failed on the unreachable service by the key's release frame.
        if (app.notice.busy) {
            EXPECT_EQ(app.notice.status, text::kSigningIn);
        } else {
            EXPECT_TRUE(app.notice.status_is_error) << app.notice.status;
        }
        EXPECT_EQ(app.password_input, "pw") << "nothing typed into the fields";
        ASSERT_TRUE(pump_until(app, window, [&] { return !app.notice.busy; }));
    }
}

TEST_F(ScreensTest, TabGoesThroughTheHeaderTheCardsAndTheStopButtonSkippingDisabledOnes) {
    struct Case {
        const char* name;
        bool busy;
        bool downloading;      // the notice shows its stop button
        bool running = false;  // "hello" runs; the notice offers to stop waiting
    };
    // Installed: while another product runs, its card may start it.
    const fs::path notes = net::product_dir(home_.apps_dir(), "notes", "1.0.0");
    fs::create_directories(notes);
    write_file(notes / ".ok", "");
    for (const Case c : {Case{"idle", false, false}, Case{"refreshing", true, false},
                         Case{"downloading", true, true}, Case{"running", true, false, true}}) {
        SCOPED_TRACE(c.name);
        HeadlessUi ui;
        App app = make_app(true);
        app.products = {product("hello", "1.2.0", true), product("soon", "0.1", false),
                        product("notes", std::nullopt, true)};
        if (c.running) {
            app.notice.start("Работает Продукт hello…");
            app.running = "hello";
        } else if (c.downloading) {
            app.notice.start(net::text::kDownloading);
            app.notice.advance(
                ProgressReading{net::StepProgress::Step::download, 5000, 1u << 20, 1e5});
        } else {
            app.notice.busy = c.busy;
        }
        ui.frame(app, ctx);
        std::vector<std::pair<const char*, ImGuiID>> order;
        if (!c.busy) order.emplace_back("refresh", panel_item("##refresh"));
        order.emplace_back("sign-out", panel_item("##sign-out"));
        for (int card = 0; card < 3; ++card) {
            if ((!c.busy && card != 1) || (c.running && card == 2))
                order.emplace_back("launch", card_item(card, "##launch"));
            order.emplace_back("folder", card_item(card, "##folder"));
        }
        if (c.downloading || c.running) order.emplace_back("stop", panel_item("##meter-action"));
        expect_tab_order(ui, app, ctx, order);
    }
}

TEST_F(ScreensTest, EnterOrSpaceOnAFocusedLibraryButtonPressesIt) {
    struct Case {
        const char* name;
        int tabs;  // from nowhere
        std::function<bool(App&)> pressed;
    };
    const net::Folders folders = home_.folders();
    const Case cases[] = {
        // The workers may already have failed on the unreachable service by the key's release
        // frame: their outcome counts as the press too.
        {"refresh", 1, [](App& a) { return a.notice.busy || a.notice.status_is_error; }},
        {"sign-out", 2, [](App& a) { return !a.signed_in; }},
        {"launch", 3, [](App& a) { return a.notice.busy || a.notice.status_is_error; }},
        {"folder", 4,
         [&](App&) {
             const auto dir = net::product_dir(folders.apps, "hello", "1.2.0");
             const auto calls = ctx->window_calls();
             return std::filesystem::is_directory(dir) && !calls.empty() &&
                    calls.back() == "folder " + platform::path_to_utf8(dir);
         }},
    };
    for (int key : {kEnter, kSpace}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " by key " + std::to_string(key));
            std::filesystem::remove_all(folders.apps);
            HeadlessUi ui;
            App app = make_app(true);
            app.products = {product("hello", "1.2.0", true)};
            ui.frame(app, ctx);
            for (int i = 0; i < c.tabs; ++i) ui.key(app, ctx, kTab);
            EXPECT_FALSE(c.pressed(app)) << "Tab alone presses nothing";
            ui.key(app, ctx, key);
            EXPECT_TRUE(c.pressed(app));
            // The workers fail on the unreachable service; they end before the folders go.
            ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
        }
    }
}

// Tab goes on from where the focus is: a button clicked with the pointer, or a launch button
// that its own press disabled.
TEST_F(ScreensTest, TabGoesOnFromAClickedButtonAndFromOneItsPressDisabled) {
    // A service that answers late, so that the launch is still under way while the focus moves.
    zel_test::LoopbackServer slow([](httplib::Server& s) {
        s.Get(".*", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(1s);
            res.status = 503;
        });
    });
    const ScopedEnv late_service("ZEL_BASE", slow.base());
    HeadlessUi ui;
    App app = make_app(true);
    app.products = {product("hello", "1.2.0", true), product("notes", "1", true)};
    ui.frame(app, ctx);
    ui.frame(app, ctx);
    const ImVec2 folder(693, 124);  // the first card's folder button
    click_at(ui, app, ctx, folder);
    ASSERT_EQ(GImGui->NavId, card_item(0, "##folder"));
    ui.key(app, ctx, kTab);
    EXPECT_EQ(GImGui->NavId, card_item(1, "##launch"));

    ui.key(app, ctx, kSpace);
    ASSERT_TRUE(app.notice.busy);  // the launch disabled every launch button, this one too
    ui.key(app, ctx, kTab);
    EXPECT_EQ(GImGui->NavId, card_item(1, "##folder"));
    shift_tab(ui, app, ctx);
    EXPECT_EQ(GImGui->NavId, card_item(0, "##folder")) << "past the disabled launch button";
    ASSERT_TRUE(pump_until(app, ctx, [&] { return !app.notice.busy; }));
}

TEST_F(ScreensTest, TheKeyboardFocusShowsAFrameInTheAccentColourThatAClickHides) {
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        HeadlessUi ui(scale);
        App app = make_app(true);
        app.products = {product("hello", "1.2.0", true)};
        ui.frame(app, ctx);
        // Ring: 2 points from the item, 2 points wide.
        const float ring = std::round(pt(2)) * 2;
        for (int i = 0; i < 4; ++i) {
            ui.key(app, ctx, kTab);  // refresh, sign-out, launch (an accent fill), folder
            const ImRect item = focused_rect();
            const ImRect frame = accent_around(item, ring + 3);
            SCOPED_TRACE(i);
            ASSERT_FALSE(frame.IsInverted()) << "no accent around the focused item";
            EXPECT_NEAR(frame.Min.x, item.Min.x - ring, 1.5f);
            EXPECT_NEAR(frame.Min.y, item.Min.y - ring, 1.5f);
            EXPECT_NEAR(frame.Max.x, item.Max.x + ring, 1.5f);
            EXPECT_NEAR(frame.Max.y, item.Max.y + ring, 1.5f);
        }
        // The pointer takes over: a click on the focused folder button opens the folder and
        // hides the frame.
        const ImRect folder = focused_rect();
        click_at(ui, app, ctx, folder.GetCenter());
        ui.frame(app, ctx, [](ImGuiIO& io) { io.MousePos = ImVec2(-1, -1); });
        EXPECT_TRUE(accent_around(folder, ring + 3).IsInverted());
    }

    // The fields and the link of the sign-in screen show it too.
    HeadlessUi ui;
    App app = make_app(false);
    ui.frame(app, ctx);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ui.key(app, ctx, kTab);
        EXPECT_FALSE(accent_around(focused_rect(), 10).IsInverted());
    }
}

// A mouse user's screens keep their pixels: with the pointer alone no frame is ever drawn.
TEST_F(ScreensTest, WithoutKeysNoFocusFrameIsDrawn) {
    HeadlessUi ui;
    App app = make_app(false);
    app.email_input = "demo@zel.local";
    ui.frame(app, ctx);
    ui.frame(app, ctx);
    const ImVec2 email(380, 214), password(380, 284);
    click_at(ui, app, ctx, email);
    ui.type(app, ctx, "x");
    click_at(ui, app, ctx, password);
    ASSERT_EQ(GImGui->NavId, panel_item("##password"));
    EXPECT_TRUE(accent_around(focused_rect(), 10).IsInverted());
}

TEST_F(ScreensTest, TheListScrollsToTheWholeCardOfTheFocusedButton) {
    HeadlessUi ui;
    App app = make_app(true);
    for (int i = 0; i < 40; ++i)
        app.products.push_back(product("p" + std::to_string(i), "1", true));
    ui.frame(app, ctx);
    ImGuiWindow* list = list_window();
    auto card_in_view = [&] {
        // The focused button stands in the middle of its card's height.
        const float middle = focused_rect().GetCenter().y;
        const float half = ui::card_height() * 0.5f;
        return middle - half >= list->InnerRect.Min.y - 0.5f &&
               middle + half <= list->InnerRect.Max.y + 0.5f;
    };
    for (int i = 0; i < 2 + 2 * 12; ++i) {  // the header, then down to the twelfth card
        ui.key(app, ctx, kTab);
        ui.frame(app, ctx);
    }
    EXPECT_EQ(GImGui->NavId, card_item(11, "##folder"));
    EXPECT_GT(list->Scroll.y, 0.0f);
    EXPECT_TRUE(card_in_view());
    for (int i = 0; i < 2 * 11 + 1; ++i) {  // back up to the first card's launch button
        shift_tab(ui, app, ctx);
        ui.frame(app, ctx);
        EXPECT_TRUE(card_in_view()) << i;
    }
    EXPECT_EQ(GImGui->NavId, card_item(0, "##launch"));
    EXPECT_EQ(list->Scroll.y, 0.0f);
}

// --- The disk's work from the card -----------------------------------------------------------

// The window that holds the keyboard's focus, by the name it was begun with.
bool focus_in(const char* name_part) {
    return GImGui->NavWindow &&
           std::string(GImGui->NavWindow->Name).find(name_part) != std::string::npos;
}

// The card's menu opens from its "…" button; its items and the confirmation are reached with Tab
// and pressed with Enter, as every button is. Cancel removes nothing; the confirmed removal of the
// old versions removes only those, and the card shows the size the count found afterwards.
TEST_F(ScreensTest, TheCardsMenuAsksForAConfirmationBeforeItRemoves) {
    HeadlessUi ui;
    App app = make_app(true);
    app.products = {product("disk", "1.2.0", true), product("notes", "1.0", true)};
    installed_on_disk(app);
    app.disk.clear();
    app.spawn_disk_count(ctx, {"disk", "notes"});
    ASSERT_TRUE(pump_until(app, ctx, [&] { return app.disk.contains("disk"); }));
    EXPECT_FALSE(app.disk.contains("notes")) << "nothing of it on the disk";
    const ImVec2 menu_button(500, 124);  // left of the first card's "Запустить"
    const auto open_menu = [&] {
        ui.frame(app, ctx);
        click_at(ui, app, ctx, menu_button);
        ui.frame(app, ctx);
        return focus_in("##Popup");
    };
    // Tab until the item has the focus, then Enter.
    const auto press = [&](ImGuiID id) {
        for (int i = 0; i < 6 && GImGui->NavId != id; ++i) ui.key(app, ctx, kTab);
        EXPECT_EQ(GImGui->NavId, id);
        ui.key(app, ctx, kEnter);
        ui.frame(app, ctx);
    };
    const auto menu_item = [](int index) {
        return ImHashStr("##item", 0, ImHashData(&index, sizeof index, GImGui->NavWindow->ID));
    };
    const auto confirm_button = [](const char* name) {
        return ImHashStr(name, 0, ImGui::FindWindowByName("##confirm-removal")->ID);
    };

    // The whole product asked for, and cancelled from the confirmation.
    ASSERT_TRUE(open_menu()) << "the menu opens with the focus in it";
    press(menu_item(2));  // check, old versions, remove
    ASSERT_TRUE(app.pending_removal.has_value());
    EXPECT_FALSE(app.pending_removal->keep.has_value());
    EXPECT_FALSE(app.notice.busy);
    EXPECT_TRUE(focus_in("##confirm-removal")) << "the confirmation holds the keyboard";
    EXPECT_TRUE(drew_colour(IM_COL32(240, 97, 107, 255))) << "its Удалить in the accent colour";
    press(confirm_button("##cancel"));
    EXPECT_FALSE(app.pending_removal.has_value());
    EXPECT_FALSE(app.notice.busy);
    EXPECT_TRUE(net::installed(home_.apps_dir(), "disk", "1.1.0"));
    ui.frame(app, ctx);
    EXPECT_FALSE(focus_in("##confirm-removal")) << "the box has gone";

    // The old versions, confirmed.
    ASSERT_TRUE(open_menu());
    press(menu_item(1));
    ASSERT_TRUE(app.pending_removal.has_value());
    EXPECT_EQ(app.pending_removal->keep, std::optional<std::string>("1.2.0"));
    press(confirm_button("##remove"));
    EXPECT_TRUE(app.notice.busy);
    ASSERT_TRUE(pump_until(
        app, ctx, [&] { return !app.notice.busy && app.disk.at("disk").versions.size() == 1; }));
    EXPECT_FALSE(fs::exists(net::product_dir(home_.apps_dir(), "disk", "1.1.0")));
    EXPECT_TRUE(net::installed(home_.apps_dir(), "disk", "1.2.0"));
    EXPECT_FALSE(app.notice.status_is_error) << app.notice.status;

    // While a worker runs the menu's button is disabled: a click opens nothing.
    app.notice.start(text::kSyncing);
    EXPECT_FALSE(open_menu());
}

}  // namespace
}  // namespace zel_test
