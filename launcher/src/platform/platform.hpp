#pragma once
// The few calls that differ between Windows and Linux. Linux: platform_posix.cpp;
// Windows: platform_windows.cpp.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zel_launcher::platform {

// Per-user folders of the application: Windows RoamingAppData\zel\zel\{config,data};
// Linux $XDG_CONFIG_HOME/zel and $XDG_DATA_HOME/zel (defaults under $HOME). nullopt when
// they cannot be determined.
std::optional<std::filesystem::path> config_dir();
std::optional<std::filesystem::path> data_dir();

// "No such file or directory (os error 2)".
std::string os_error_text(int code);

// A started process. Move-only; the destructor releases the handle without waiting.
class Process {
public:
    Process() = default;
    explicit Process(std::intptr_t native) : native_(native) {}
    Process(Process&& other) noexcept : native_(other.native_) { other.native_ = -1; }
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // Blocks until the process ends; the exit status and any failure of the wait are ignored.
    void wait();
    std::intptr_t native() const { return native_; }

private:
    std::intptr_t native_ = -1;  // pid on Linux, HANDLE value on Windows
};

// Starts exe with no arguments, working directory cwd, everything else inherited.
// On Linux the owner execute bit is set first, since archives carry no permissions.
// The error is os_error_text of the failure.
std::expected<Process, std::string> start_process(const std::filesystem::path& exe,
                                                  const std::filesystem::path& cwd);

// Opens a folder in the file manager / a web address in the browser; not waited for, failures
// ignored. The value is passed as one argument, never through a shell.
void open_in_file_manager(const std::filesystem::path& folder);
void open_url(const std::string& url);

// Font files: the Segoe UI regular face when present, and a sans face that covers Cyrillic.
std::optional<std::filesystem::path> segoe_ui_font();
std::optional<std::filesystem::path> cyrillic_sans_font();

// Hints that the memory block [p, p + n) is better backed by large pages (Linux transparent
// huge pages); a no-op where the system has no such hint for ordinary allocations.
void advise_large_pages(void* p, std::size_t n);

// Stops the program with a short message on the standard error stream.
[[noreturn]] void fatal(std::string_view message);

}  // namespace zel_launcher::platform
