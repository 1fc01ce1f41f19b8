/*
 * Runs the launcher's screens through ImGui without a window. The constructor sets up the context,
 * key map, fonts and atlas, in that order; each frame then applies input, lets the app draw and
 * reports the vertex count. Key presses and typed text go through the same frame call, and the
 * atlas is rebuilt only between frames.
 */
#include "headless_ui/headless_ui.hpp"

#include "main/ui/widgets.hpp"

namespace zel_tools {

namespace {

// The atlas texture, as the renderer asks for it before the first frame and after a bake.
void make_font_texture() {
    // The pixels belong to the atlas and are dropped here; the call matters because it builds the
    // atlas, without which NewFrame asserts.
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
}

}  // namespace

HeadlessUi::HeadlessUi(float scale, ImVec2 size) : size_(size) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from reading or writing a settings file, so no run affects the next.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(size.x * scale, size.y * scale);
    io.KeyMap[ImGuiKey_Tab] = kTab;
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    io.KeyMap[ImGuiKey_KeyPadEnter] = kKeypadEnter;
    io.KeyMap[ImGuiKey_Backspace] = kBackspace;
    io.KeyMap[ImGuiKey_Space] = kSpace;
    zel_launcher::ui::configure_keyboard(io);
    fonts.load(scale);
    make_font_texture();
}

HeadlessUi::~HeadlessUi() {
    ImGui::DestroyContext();
}

int HeadlessUi::frame(zel_launcher::App& app, const zel_launcher::ContextPtr& ctx,
                      const std::function<void(ImGuiIO&)>& input) {
    ImGuiIO& io = ImGui::GetIO();
    // A fixed step instead of the clock, so timing inside ImGui is the same on every run.
    io.DeltaTime = 1.0f / 60.0f;
    // Input comes before NewFrame, which reads it; calling an empty function would throw.
    if (input) input(io);
    ImGui::NewFrame();
    app.update(ctx);
    ImGui::Render();
    const int vertices = ImGui::GetDrawData()->TotalVtxCount;
    // What the window does between frames: characters the texts brought go into the atlas.
    if (fonts.bake_wanted()) {
        ++bakes;
        make_font_texture();
    }
    return vertices;
}

void HeadlessUi::key(zel_launcher::App& app, const zel_launcher::ContextPtr& ctx, int key) {
    // Two frames, because ImGui detects a press by the change from up to down; a key left down
    // would count as held.
    frame(app, ctx, [&](ImGuiIO& io) { io.KeysDown[key] = true; });
    frame(app, ctx, [&](ImGuiIO& io) { io.KeysDown[key] = false; });
}

void HeadlessUi::type(zel_launcher::App& app, const zel_launcher::ContextPtr& ctx,
                      const char* text) {
    frame(app, ctx, [&](ImGuiIO& io) { io.AddInputCharactersUTF8(text); });
}

void HeadlessUi::rescale(float scale) {
    // Computed from the size in points, so repeated calls do not multiply: 760 points give 1140
    // pixels at 1.5, then 1520 at 2.
    ImGui::GetIO().DisplaySize = ImVec2(size_.x * scale, size_.y * scale);
    fonts.rescale(scale);
    make_font_texture();
}

}  // namespace zel_tools
