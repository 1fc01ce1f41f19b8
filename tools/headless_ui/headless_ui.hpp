#pragma once
// An ImGui context with the launcher's fonts and theme and no renderer behind it, so tests and
// benchmarks draw the screens exactly as the window does, without a display or a GPU.

#include <imgui.h>

#include <functional>

#include "main/app.hpp"
#include "main/fonts.hpp"

namespace zel_tools {

// The key codes the context maps to ImGui's keys (GLFW's numbering, as the window uses).
inline constexpr int kTab = 258;
inline constexpr int kEnter = 257;
inline constexpr int kKeypadEnter = 335;
inline constexpr int kBackspace = 259;
inline constexpr int kSpace = 32;

// The context lives as long as the object; one at a time.
class HeadlessUi {
  public:
    // size in points; the display gets size * scale pixels.
    explicit HeadlessUi(float scale = 1.0f, ImVec2 size = ImVec2(760, 560));
    ~HeadlessUi();
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    // One frame of the app, after input has changed the toolkit's input state; returns the
    // number of vertices drawn.
    int frame(zel_launcher::App& app, const zel_launcher::ContextPtr& ctx,
              const std::function<void(ImGuiIO&)>& input = {});
    // A key pressed in one frame and released in the next.
    void key(zel_launcher::App& app, const zel_launcher::ContextPtr& ctx, int key);
    void type(zel_launcher::App& app, const zel_launcher::ContextPtr& ctx, const char* text);
    // What the window does when it moves to a monitor of another scale: the display takes the
    // same size in points, the fonts and the style are made for the scale.
    void rescale(float scale);

    zel_launcher::Fonts fonts;
    int bakes = 0;  // atlas rebuilds between frames for characters that texts brought

  private:
    ImVec2 size_;  // points
};

}  // namespace zel_tools
