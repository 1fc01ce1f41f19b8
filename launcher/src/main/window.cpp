// The window shell: GLFW window with an OpenGL 3 context, ImGui on top, and a frame loop that
// sleeps until something happens. A running product (launcher minimised) costs no CPU.

#include "main/window.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "main/app.hpp"
#include "main/theme.hpp"
#include "main/ui/widgets.hpp"
#include "net/core/folders.hpp"
#include "net/service/http.hpp"
#include "net/service/session_store.hpp"
#include "platform/platform.hpp"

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

constexpr const char* kNoWindowAdvice =
    "Не удалось открыть окно zel Launcher.\n\n"
    "Перезапустите компьютер и попробуйте снова. Если окно так и не откроется, установите "
    "свежий драйвер видеокарты с сайта её производителя.";
constexpr const char* kNoOpenGlAdvice =
    "Окну zel Launcher нужен OpenGL 3.0, а видеодрайвер этого компьютера его не даёт. Так "
    "бывает в виртуальных машинах, при удалённом подключении и со стандартным драйвером "
    "Windows.\n\n"
    "Установите драйвер видеокарты с сайта её производителя; в виртуальной машине включите "
    "3D-ускорение; при удалённом подключении запустите программу на самом компьютере.";

// The reason goes to the standard error stream, and to the user in a message box with what to
// do, since a window program's standard error reaches nobody (Windows).
int fail(const std::string& reason, bool opengl = false) {
    std::fprintf(stderr, "Error: %s\n", reason.c_str());
    opengl = opengl || g_glfw_code == GLFW_VERSION_UNAVAILABLE || g_glfw_code == GLFW_API_UNAVAILABLE;
    platform::show_error_box("zel Launcher", std::string(opengl ? kNoOpenGlAdvice : kNoWindowAdvice) +
                                                 "\n\nПодробности: " + reason);
    return 1;
}

}  // namespace

int run_window() {
    Shell shell;
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) return fail(glfw_error_or("the window system is not available"));
    shell.glfw = true;

    float monitor_scale = 1.0f;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        float sy = 1.0f;
        glfwGetMonitorContentScale(monitor, &monitor_scale, &sy);
    }
    // The font atlas takes about as long to bake as the window and its GL context take to
    // appear, so it is built at the monitor's scale meanwhile; a window that lands on a
    // monitor of another scale bakes again below.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    shell.imgui = true;
    float fonts_scale = monitor_scale > 0.0f ? monitor_scale : 1.0f;
    std::jthread font_baker;  // joined on every way out
    try {
        font_baker = std::jthread([fonts_scale] { setup_fonts(fonts_scale); });
    } catch (const std::system_error&) {
        setup_fonts(fonts_scale);
    }

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "zel");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "zel");
    shell.window = glfwCreateWindow(static_cast<int>(kWidth * monitor_scale),
                                    static_cast<int>(kHeight * monitor_scale), "zel Launcher",
                                    nullptr, nullptr);
    if (shell.window == nullptr) return fail(glfw_error_or("the window cannot be created"));
    GLFWwindow* window = shell.window;
#ifndef _WIN32
    set_window_icon(window);
#endif

    float scale = 1.0f, scale_y = 1.0f;
    glfwGetWindowContentScale(window, &scale, &scale_y);
    if (!(scale > 0.0f)) scale = 1.0f;
    if (scale != monitor_scale)
        glfwSetWindowSize(window, static_cast<int>(kWidth * scale),
                          static_cast<int>(kHeight * scale));
    glfwSetWindowSizeLimits(window, static_cast<int>(kMinWidth * scale),
                            static_cast<int>(kMinHeight * scale), GLFW_DONT_CARE, GLFW_DONT_CARE);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    if (font_baker.joinable()) font_baker.join();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no window or toolkit state is kept across runs
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;  // frames are drawn only on events

    // Start-up order: fonts and theme, queue, per-user folders, stored session, HTTP client,
    // App. The folders are looked up once, here, and handed on.
    if (scale != fonts_scale) setup_fonts(scale);
    apply_theme(scale);
    auto queue = channel();
    net::Folders folders = net::folders_or_stop();
    platform::create_private_folders(folders.config);
    std::optional<net::Saved> stored = net::load_token(folders.config);
    net::Client client = net::client();
    // Declared after the shell: App ends first, and with it the workers (stopped and joined)
    // while the window and its toolkit are still there for their last repaint requests.
    App app(std::move(client), std::move(folders), std::move(stored), std::move(queue));

    install_callbacks(window);
    if (!ImGui_ImplGlfw_InitForOpenGL(window, false))
        return fail("the toolkit cannot use the window");
    shell.imgui_glfw = true;
    if (!ImGui_ImplOpenGL3_Init("#version 130")) return fail("the OpenGL context is not usable", true);
    shell.imgui_gl = true;

    shell.ctx = std::make_shared<WindowContext>(window);
    const ContextPtr ctx = shell.ctx;

    int settle_frames = 2;  // ImGui lays out some things a frame late
    bool animating = false;
    while (!glfwWindowShouldClose(window)) {
        const bool iconified = glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0;
        const int events_before = g_input.events;
        if (settle_frames > 0) {
            glfwPollEvents();
            --settle_frames;
        } else if (animating && !iconified) {
            glfwWaitEventsTimeout(kAnimationInterval);
        } else {
            glfwWaitEvents();  // a worker's repaint request wakes this
        }
        if (glfwWindowShouldClose(window)) break;
        if (g_input.events != events_before) settle_frames = 2;

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        g_input.pressed_this_frame.clear();
        app.update(ctx);
        ImGui::Render();
        animating = ui::take_animation_request();

        // Releases held back from the last event batch reach ImGui for the next frame.
        if (!g_input.held_releases.empty()) {
            for (auto [key, scancode] : g_input.held_releases)
                ImGui_ImplGlfw_KeyCallback(window, key, scancode, GLFW_RELEASE, 0);
            g_input.held_releases.clear();
            settle_frames = std::max(settle_frames, 1);
        }

        // Characters this frame met that the atlas lacked: bake them, and draw the frame again
        // at once instead of showing it with fallback marks.
        const bool baked = bake_wanted_glyphs();
        if (baked) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
            settle_frames = std::max(settle_frames, 1);
        }

        if (!baked && glfwGetWindowAttrib(window, GLFW_ICONIFIED) == 0) {
            int fb_w = 0, fb_h = 0;
            glfwGetFramebufferSize(window, &fb_w, &fb_h);
            glViewport(0, 0, fb_w, fb_h);
            const ImVec4 bg = rgb(palette::kWindowBg);
            glClearColor(bg.x, bg.y, bg.z, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glfwSwapBuffers(window);
        }
        shell.ctx->run_commands();
    }
    return 0;
}

}  // namespace zel_launcher
