// The window shell: GLFW window with an OpenGL 3 context, ImGui on top, and a frame loop that
// sleeps until something happens. A running product (launcher minimised) costs no CPU.

#include "main/window.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "main/app.hpp"
#include "main/fonts.hpp"
#include "main/messages.hpp"
#include "main/texts.hpp"
#include "main/theme.hpp"
#include "main/ui/widgets.hpp"
#include "net/core/folders.hpp"
#include "net/service/http.hpp"
#include "net/service/session_store.hpp"
#include "platform/platform.hpp"
#include "platform/texts.hpp"

namespace zel_launcher {

namespace {

constexpr int kWidth = 760, kHeight = 560;
constexpr int kMinWidth = 720, kMinHeight = 420;
constexpr double kAnimationInterval = 1.0 / 60.0;

std::string g_glfw_error;
int g_glfw_code = 0;

void on_glfw_error(int code, const char* description) {
    g_glfw_error = description ? description : "";
    g_glfw_code = code;
}

std::string glfw_error_or(const char* fallback) {
    return g_glfw_error.empty() ? std::string(fallback) : g_glfw_error;
}

// The real toolkit handle. Every worker has ended before the window and GLFW go (App, which
// owns them, ends first), so a repaint request always reaches a live GLFW.
class WindowContext final : public UiContext {
  public:
    explicit WindowContext(GLFWwindow* window) : window_(window) {}

    void request_repaint() override { glfwPostEmptyEvent(); }
    void set_minimized(bool minimized) override {
        commands_.push_back(minimized ? Command::Iconify : Command::Restore);
    }
    void focus() override { commands_.push_back(Command::Focus); }
    void open_url(const std::string& url) override { platform::open_url(url); }
    void open_folder(const std::filesystem::path& folder) override {
        platform::open_in_file_manager(folder);
    }

    // After the frame: window commands are not issued in the middle of drawing.
    void run_commands() {
        const double now = glfwGetTime();
        for (Command c : commands_) {
            switch (c) {
                case Command::Iconify:
                    glfwIconifyWindow(window_);
                    iconify_requested_at_ = now;
                    restore_pending_ = false;
                    break;
                case Command::Restore:
                    // Only out of the minimised state: GLFW would also un-maximise a window.
                    if (iconified()) {
                        glfwRestoreWindow(window_);
                    } else if (now - iconify_requested_at_ < kIconifyGrace) {
                        // The window manager has not minimised the window yet (a product that
                        // ended at once); restore it once it has.
                        restore_pending_ = true;
                    }
                    break;
                case Command::Focus:
                    glfwFocusWindow(window_);
                    break;
            }
        }
        commands_.clear();
        if (restore_pending_ && iconified()) {
            restore_pending_ = false;
            if (now - iconify_requested_at_ < kIconifyGrace) {
                glfwRestoreWindow(window_);
                glfwFocusWindow(window_);
            }
        }
    }

  private:
    enum class Command { Iconify, Restore, Focus };
    static constexpr double kIconifyGrace = 5.0;  // seconds a window manager may take
    bool iconified() const { return glfwGetWindowAttrib(window_, GLFW_ICONIFIED) != 0; }

    GLFWwindow* window_;
    std::vector<Command> commands_;
    double iconify_requested_at_ = -1e9;
    bool restore_pending_ = false;
};

// Input bookkeeping for the reactive loop. ImGui 1.86 reads key state once per frame, so a key
// pressed and released between two frames would be lost: its release is held back one frame.
struct Input {
    int events = 0;
    std::vector<int> pressed_this_frame;
    std::vector<std::pair<int, int>> held_releases;  // key, scancode
};
Input g_input;

void on_key(GLFWwindow* w, int key, int scancode, int action, int mods) {
    ++g_input.events;
    if (action == GLFW_PRESS) g_input.pressed_this_frame.push_back(key);
    if (action == GLFW_RELEASE) {
        for (int k : g_input.pressed_this_frame) {
            if (k == key) {
                g_input.held_releases.emplace_back(key, scancode);
                return;
            }
        }
    }
    ImGui_ImplGlfw_KeyCallback(w, key, scancode, action, mods);
}
void on_char(GLFWwindow* w, unsigned int c) {
    ++g_input.events;
    ImGui_ImplGlfw_CharCallback(w, c);
}
void on_mouse_button(GLFWwindow* w, int button, int action, int mods) {
    ++g_input.events;
    ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods);
}
void on_scroll(GLFWwindow* w, double x, double y) {
    ++g_input.events;
    ImGui_ImplGlfw_ScrollCallback(w, x, y);
}
void on_focus(GLFWwindow* w, int focused) {
    ++g_input.events;
    ImGui_ImplGlfw_WindowFocusCallback(w, focused);
}
void on_cursor_enter(GLFWwindow* w, int entered) {
    ++g_input.events;
    ImGui_ImplGlfw_CursorEnterCallback(w, entered);
}
void on_cursor_pos(GLFWwindow*, double, double) {
    ++g_input.events;
}
void on_any_window_event(GLFWwindow*) {
    ++g_input.events;
}
void on_size(GLFWwindow*, int, int) {
    ++g_input.events;
}
void on_iconify(GLFWwindow*, int) {
    ++g_input.events;
}

void install_callbacks(GLFWwindow* w) {
    glfwSetKeyCallback(w, on_key);
    glfwSetCharCallback(w, on_char);
    glfwSetMouseButtonCallback(w, on_mouse_button);
    glfwSetScrollCallback(w, on_scroll);
    glfwSetWindowFocusCallback(w, on_focus);
    glfwSetCursorEnterCallback(w, on_cursor_enter);
    glfwSetCursorPosCallback(w, on_cursor_pos);
    glfwSetWindowRefreshCallback(w, on_any_window_event);
    glfwSetFramebufferSizeCallback(w, on_size);
    glfwSetWindowIconifyCallback(w, on_iconify);
    glfwSetMonitorCallback(ImGui_ImplGlfw_MonitorCallback);
}

// --- The content scale ------------------------------------------------------------------------

// The content scale the window's size was last made for. The fonts and the style follow it
// between two frames (FrameLoop::follow_content_scale).
float g_window_scale = 1.0f;

float primary_monitor_scale() {
    float sx = 1.0f, sy = 1.0f;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
        glfwGetMonitorContentScale(monitor, &sx, &sy);
    return sx > 0.0f ? sx : 1.0f;
}

// Gives the window its minimum size for `scale` and, when the scale changed, the size it had
// times the ratio of the scales, so that a size the user chose stays the same in points. A
// maximised or minimised window is sized by the system. The manifest declares per-monitor DPI
// awareness, so Windows does not scale the window when it moves to a monitor of another scale:
// this does.
void size_window_for(GLFWwindow* window, float scale) {
    if (!(scale > 0.0f)) return;
    const float from = std::exchange(g_window_scale, scale);
    glfwSetWindowSizeLimits(window, static_cast<int>(std::lround(kMinWidth * scale)),
                            static_cast<int>(std::lround(kMinHeight * scale)), GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    if (scale == from || glfwGetWindowAttrib(window, GLFW_MAXIMIZED) ||
        glfwGetWindowAttrib(window, GLFW_ICONIFIED))
        return;
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    if (width <= 0 || height <= 0) return;
    glfwSetWindowSize(window, static_cast<int>(std::lround(width * scale / from)),
                      static_cast<int>(std::lround(height * scale / from)));
}

// Windows reports a new scale while the window is being dragged onto the other monitor, and
// expects its new size right there; the fonts follow before the next frame.
void on_content_scale(GLFWwindow* window, float scale, float) {
    ++g_input.events;
    size_window_for(window, scale);
}

// Frees what was made so far, in reverse order, on every way out of run_window.
struct Shell {
    bool glfw = false;
    GLFWwindow* window = nullptr;
    bool imgui = false, imgui_glfw = false, imgui_gl = false;
    std::shared_ptr<WindowContext> ctx;
    ~Shell() {
        if (imgui_gl) ImGui_ImplOpenGL3_Shutdown();
        if (imgui_glfw) ImGui_ImplGlfw_Shutdown();
        if (imgui) ImGui::DestroyContext();
        if (window) glfwDestroyWindow(window);
        if (glfw) glfwTerminate();
    }
};

#ifndef _WIN32
#include "main/window_icon.inc"

// The title bar's and the task switcher's icon. On Windows GLFW takes the executable's icon
// resource (GLFW_ICON), which has every size the system asks for.
void set_window_icon(GLFWwindow* window) {
    GLFWimage images[] = {{16, 16, const_cast<unsigned char*>(kWindowIcon16)},
                          {32, 32, const_cast<unsigned char*>(kWindowIcon32)},
                          {48, 48, const_cast<unsigned char*>(kWindowIcon48)}};
    glfwSetWindowIcon(window, 3, images);
}
#endif

// The reason goes to the standard error stream, and to the user in a message box with what to
// do, since a window program's standard error reaches nobody (Windows).
int fail(const std::string& reason, bool opengl = false) {
    std::fprintf(stderr, "Error: %s\n", reason.c_str());
    opengl =
        opengl || g_glfw_code == GLFW_VERSION_UNAVAILABLE || g_glfw_code == GLFW_API_UNAVAILABLE;
    platform::show_error_box(
        platform::text::kStopBoxTitle,
        text::fill(platform::text::kStopBox,
                   {opengl ? text::kNoOpenGlAdvice : text::kNoWindowAdvice, reason}));
    return 1;
}

// --- Start-up steps ------------------------------------------------------------------------------

// The font atlas takes about as long to bake as the window and its GL context take to appear,
// so it is baked at the primary monitor's scale meanwhile; a window that lands on a monitor of
// another scale has its fonts baked again before the first frame.
std::jthread load_fonts_meanwhile(Fonts& fonts, float scale) {
    try {
        return std::jthread([&fonts, scale] { fonts.load(scale); });
    } catch (const std::system_error&) {
        fonts.load(scale);
        return {};
    }
}

// The window, sized for the monitor's scale; nullptr when it cannot be made.
GLFWwindow* open_window(float scale) {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "zel");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "zel");
    GLFWwindow* window =
        glfwCreateWindow(static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale),
                         text::kWindowTitle, nullptr, nullptr);
    if (window == nullptr) return nullptr;
#ifndef _WIN32
    set_window_icon(window);
#endif
    // The window may have landed on another monitor than the primary one.
    g_window_scale = scale;
    float window_scale = 1.0f, unused = 1.0f;
    glfwGetWindowContentScale(window, &window_scale, &unused);
    size_window_for(window, window_scale > 0.0f ? window_scale : 1.0f);
    glfwSetWindowContentScaleCallback(window, on_content_scale);
    return window;
}

void configure_toolkit() {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no window or toolkit state is kept across runs
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;  // frames are drawn only on events
    ui::configure_keyboard(io);
}

// Queue, per-user folders, stored session, HTTP client, App. The folders are looked up once,
// here, and handed on.
App make_app() {
    auto queue = channel();
    net::Folders folders = net::folders_or_stop();
    platform::create_private_folders(folders.config);
    std::optional<net::Saved> stored = net::load_token(folders.config);
    net::Client client = net::client();
    return App(std::move(client), std::move(folders), std::move(stored), std::move(queue));
}

// ImGui's GLFW and OpenGL 3 backends; the reason when one cannot start.
std::optional<int> start_backends(Shell& shell) {
    install_callbacks(shell.window);
    if (!ImGui_ImplGlfw_InitForOpenGL(shell.window, false))
        return fail("the toolkit cannot use the window");
    shell.imgui_glfw = true;
    if (!ImGui_ImplOpenGL3_Init("#version 130"))
        return fail("the OpenGL context is not usable", true);
    shell.imgui_gl = true;
    // Made now rather than in the first frame, which would make the font texture once more
    // should the fonts be baked again before it.
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    return std::nullopt;
}

// --- The frame loop ------------------------------------------------------------------------------

// Sleeps until something happens, then draws a frame; a few more while ImGui settles its
// layout, and at the display's pace while something is animated.
class FrameLoop {
  public:
    FrameLoop(GLFWwindow* window, App& app, Fonts& fonts, std::shared_ptr<WindowContext> ctx)
        : window_(window),
          app_(app),
          fonts_(fonts),
          window_ctx_(std::move(ctx)),
          ctx_(window_ctx_) {}

    void run() {
        while (!glfwWindowShouldClose(window_)) {
            wait_for_events();
            if (glfwWindowShouldClose(window_)) break;
            follow_content_scale();
            draw();
            hand_on_held_releases();
            // A frame drawn with characters the atlas lacked is drawn again at once instead of
            // being shown with fallback marks.
            if (!bake_wanted_glyphs()) present();
            window_ctx_->run_commands();
        }
    }

  private:
    void wait_for_events() {
        const bool iconified = glfwGetWindowAttrib(window_, GLFW_ICONIFIED) != 0;
        const int events_before = g_input.events;
        if (settle_frames_ > 0) {
            glfwPollEvents();
            --settle_frames_;
        } else if (animating_ && !iconified) {
            glfwWaitEventsTimeout(kAnimationInterval);
        } else {
            glfwWaitEvents();  // a worker's repaint request wakes this
        }
        if (g_input.events != events_before) settle_frames_ = 2;
    }

    // The window was sized for another content scale (another monitor, or not the primary
    // one at start): the fonts and the style are made for it before the frame.
    void follow_content_scale() {
        if (fonts_.scale() == g_window_scale) return;
        fonts_.rescale(g_window_scale);
        remake_font_texture();
    }

    void draw() {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        g_input.pressed_this_frame.clear();
        app_.update(ctx_);
        ImGui::Render();
        animating_ = ui::take_animation_request();
    }

    // Releases held back from the last event batch reach ImGui for the next frame.
    void hand_on_held_releases() {
        if (g_input.held_releases.empty()) return;
        for (auto [key, scancode] : g_input.held_releases)
            ImGui_ImplGlfw_KeyCallback(window_, key, scancode, GLFW_RELEASE, 0);
        g_input.held_releases.clear();
        settle_frames_ = std::max(settle_frames_, 1);
    }

    // Characters this frame met that the atlas lacked; true when they were baked, and the
    // frame is to be drawn again.
    bool bake_wanted_glyphs() {
        if (!fonts_.bake_wanted()) return false;
        remake_font_texture();
        settle_frames_ = std::max(settle_frames_, 1);
        return true;
    }

    void remake_font_texture() {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }

    void present() {
        if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED) != 0) return;
        int fb_w = 0, fb_h = 0;
        glfwGetFramebufferSize(window_, &fb_w, &fb_h);
        glViewport(0, 0, fb_w, fb_h);
        const ImVec4 bg = rgb(palette::kWindowBg);
        glClearColor(bg.x, bg.y, bg.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window_);
    }

    GLFWwindow* window_;
    App& app_;
    Fonts& fonts_;
    std::shared_ptr<WindowContext> window_ctx_;
    const ContextPtr ctx_;
    int settle_frames_ = 2;  // ImGui lays out some things a frame late
    bool animating_ = false;
};

}  // namespace

int run_window() {
    Shell shell;
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) return fail(glfw_error_or("the window system is not available"));
    shell.glfw = true;

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    shell.imgui = true;
    const float monitor_scale = primary_monitor_scale();
    Fonts fonts;
    std::jthread font_loader = load_fonts_meanwhile(fonts, monitor_scale);
    shell.window = open_window(monitor_scale);
    if (shell.window == nullptr) return fail(glfw_error_or("the window cannot be created"));
    glfwMakeContextCurrent(shell.window);
    glfwSwapInterval(1);
    if (font_loader.joinable()) font_loader.join();
    configure_toolkit();

    // Made after the shell: App ends first, and with it the workers (stopped and joined) while
    // the window and its toolkit are still there for their last repaint requests.
    App app = make_app();
    if (auto failed = start_backends(shell)) return *failed;
    shell.ctx = std::make_shared<WindowContext>(shell.window);
    FrameLoop(shell.window, app, fonts, shell.ctx).run();
    return 0;
}

}  // namespace zel_launcher
