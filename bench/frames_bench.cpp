// CPU time of one frame of the library screen with 10, 1,000 and 10,000 products: a real
// ImGui context with the launcher's fonts and theme, NewFrame / App::update / Render, no GPU
// behind it. Every other one of the first 200 products is marked installed, so the cards show
// both buttons and the per-card existence query hits and misses.
//
// Also the font set-up that the window does before its first frame (font lookup, baking every
// size into the atlas, the atlas texture), and the rebuild when data brings new characters.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "headless_ui/headless_ui.hpp"
#include "main/app.hpp"
#include "main/fonts.hpp"
#include "main/theme.hpp"
#include "net/service/http.hpp"
#include "net/store/product_store.hpp"

namespace {

using namespace zel_launcher;

class NullContext final : public UiContext {
  public:
    void request_repaint() override {}
    void set_minimized(bool) override {}
    void focus() override {}
    void open_url(const std::string&) override {}
    void open_folder(const std::filesystem::path&) override {}
};

// The products folder lives in a fresh temporary data folder for the whole run.
std::filesystem::path g_data;
std::filesystem::path g_apps;

void make_data_home() {
    char tmpl[] = "/tmp/zel-frames-bench.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_data = tmpl;
    g_apps = std::filesystem::path(tmpl) / "apps";
}

std::vector<net::Entitlement> products(int n) {
    std::vector<net::Entitlement> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::string slug = "product-" + std::to_string(i);
        out.push_back(net::Entitlement{slug, "Продукт номер " + std::to_string(i),
                                       "1.0." + std::to_string(i % 7), "bin/run",
                                       net::Latest{slug + ".zip", 1 << 20, std::string(64, 'a')}});
        if (i % 2 == 0 && i < 200) {
            const auto dir = net::product_dir(g_apps, slug, *out.back().version);
            std::filesystem::create_directories(dir);
            std::ofstream(dir / ".ok");
        }
    }
    return out;
}

void BM_FontSetup(benchmark::State& state) {
    for (auto _ : state) {
        zel_tools::HeadlessUi ui;
    }
}
BENCHMARK(BM_FontSetup)->Unit(benchmark::kMillisecond);

// The atlas built again between two frames when a product list brings characters beyond the
// start-up set: /0 only characters the sans face draws; /1 also one that only another
// installed face draws, which adds the face lookup and reading that face. The time reported
// is the process's CPU time of the rebuild and the new texture data alone, without the set-up
// before it.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_BakeArrivingCharacters(benchmark::State& state) {
    const char* name = state.range(0) == 0
                           ? "Заметки — beta № 2 «x» “q” ₽ € Ω ✓"
                           : "Заметки — beta № 2 «x» “q” ₽ € Ω ✅";
    for (auto _ : state) {
        zel_tools::HeadlessUi ui;
        const double start = cpu_seconds();
        want_glyphs(name);
        if (!ui.fonts.bake_wanted()) state.SkipWithError("nothing was baked");
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        state.SetIterationTime(cpu_seconds() - start);
    }
}
BENCHMARK(BM_BakeArrivingCharacters)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_LibraryFrame(benchmark::State& state) {
    zel_tools::HeadlessUi ui;

    App app(net::client_with_timeout(std::chrono::seconds(2)),
            net::Folders{std::filesystem::path(g_data) / "config", g_apps},
            net::Saved{"tok", "bench@zel.local"});
    app.refresh_pending = false;  // no worker: the screen only
    app.products = products(static_cast<int>(state.range(0)));
    const ContextPtr ctx = std::make_shared<NullContext>();
    for (int i = 0; i < 3; ++i) ui.frame(app, ctx);  // layout settles

    int vertices = 0;
    for (auto _ : state) vertices = ui.frame(app, ctx);
    state.counters["vertices"] = vertices;
}
BENCHMARK(BM_LibraryFrame)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    make_data_home();
    {
        // The HTTP client's one-time global set-up is part of the window's start-up; timed
        // here, as the process's first call, since a benchmark loop would only see it once.
        const auto t0 = std::chrono::steady_clock::now();
        net::Client first = net::client();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - t0;
        benchmark::AddCustomContext("first_http_client_ms", std::to_string(took.count()));
    }
    {
        // Likewise the first font set-up, which also pays for the font lookup's start.
        const auto t0 = std::chrono::steady_clock::now();
        { zel_tools::HeadlessUi ui; }
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - t0;
        benchmark::AddCustomContext("first_font_setup_ms", std::to_string(took.count()));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_data, ec);
    return 0;
}
