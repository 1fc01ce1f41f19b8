#pragma once
// The handle through which App and its workers reach the window. The window provides the real
// one; tests provide one that records the calls.

#include <filesystem>
#include <string>

namespace zel_launcher {

class UiContext {
  public:
    virtual ~UiContext() = default;
    // Wakes the frame loop so that queued messages are applied soon. Safe from any thread.
    virtual void request_repaint() = 0;
    // Window commands; UI thread only. The window carries them out after the current frame.
    virtual void set_minimized(bool minimized) = 0;
    virtual void focus() = 0;
    // Opens a web address in the default browser; UI thread only, not waited for.
    virtual void open_url(const std::string& url) = 0;
    // Opens a folder in the system's file manager; UI thread only, not waited for.
    virtual void open_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace zel_launcher
