// Windows: starting and waiting for processes, the file manager and the browser.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "platform/platform.hpp"
#include "platform/windows_detail.hpp"

namespace zel_launcher::platform {

namespace fs = std::filesystem;
using namespace detail;

namespace detail {

std::wstring quote_argument(const std::wstring& arg) {
    // CommandLineToArgvW rules: backslashes double only before a quotation mark.
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
            out.push_back(c);
            backslashes = 0;
            continue;
        } else {
            backslashes = 0;
        }
        out.push_back(c);
    }
    out.append(backslashes, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace detail

void prepare_process() {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
        native_ = other.native_;
        other.native_ = -1;
    }
    return *this;
}

Process::~Process() {
    if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

void Process::wait() {
    if (native_ == -1) return;
    WaitForSingleObject(reinterpret_cast<HANDLE>(native_), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = -1;
}

bool Process::wait(std::stop_token stop) {
    if (native_ == -1) return true;
    const HANDLE process = reinterpret_cast<HANDLE>(native_);
    // The stop is looked for now and then rather than waited on. A std::stop_callback that
    // woke this wait could hang its removal for good: the tool chain's C++ library signals a
    // callback's end through a semaphore that, without futexes, can miss the wake-up (seen as
    // a test that never ended under wine, 1 run in 7).
    constexpr DWORD kLookForStopMs = 100;
    for (;;) {
        const DWORD result =
            WaitForSingleObject(process, stop.stop_possible() ? kLookForStopMs : INFINITE);
        if (result == WAIT_OBJECT_0) break;
        if (result != WAIT_TIMEOUT || stop.stop_requested()) return false;
    }
    CloseHandle(process);
    native_ = -1;
    return true;
}

namespace {

// The longest working folder a process can be started in: MAX_PATH with its closing backslash
// and null, whatever the long-path switch says.
constexpr std::size_t kLongestWorkingFolder = MAX_PATH - 2;

// ERROR_ELEVATION_REQUIRED, which mingw-w64's headers lack: the program's manifest asks for
// administrator rights.
constexpr DWORD kElevationRequired = 740;

// A product whose manifest asks for administrator rights: started the way Windows asks for
// them, through the elevation prompt. The launcher waits on the process as on any other.
std::expected<Process, std::string> start_elevated(const fs::path& exe, const fs::path& cwd) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = exe.c_str();
    info.lpDirectory = cwd.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        const DWORD error = GetLastError();
        if (error == ERROR_CANCELLED)
            return std::unexpected(
                std::string("программе нужны права администратора, а запрос на них был отклонён"));
        return std::unexpected(os_error_text(static_cast<int>(error), exe));
    }
    if (info.hProcess == nullptr) return std::unexpected(os_error_text(kElevationRequired, exe));
    return Process(reinterpret_cast<std::intptr_t>(info.hProcess));
}

}  // namespace

std::expected<Process, std::string> start_process(const fs::path& given_exe,
                                                  const fs::path& given_cwd) {
    // The extended form where it is needed only: a working folder takes none, and a program
    // started by its plain path sees the command line it expects.
    const fs::path exe = plain_path(given_exe);
    const fs::path cwd = plain_path(given_cwd, kLongestWorkingFolder + 1);
    if (const std::size_t length = plain_path(cwd, SIZE_MAX).native().size();
        length > kLongestWorkingFolder)
        return std::unexpected("папка программы длиннее, чем Windows допускает для запуска (" +
                               std::to_string(length) + " символов, можно не больше " +
                               std::to_string(kLongestWorkingFolder) +
                               "). Сообщите издателю продукта, что файл запуска лежит в "
                               "слишком глубокой папке сборки");
    std::wstring command_line = quote_argument(exe.wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // A program just unpacked may still be in the virus scanner's hands.
    if (const DWORD error = retry_while_held([&]() -> DWORD {
            return CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                                  nullptr, cwd.c_str(), &startup, &info)
                       ? 0
                       : GetLastError();
        });
        error != 0) {
        if (error == kElevationRequired) return start_elevated(exe, cwd);
        return std::unexpected(os_error_text(static_cast<int>(error), exe));
    }
    CloseHandle(info.hThread);
    return Process(reinterpret_cast<std::intptr_t>(info.hProcess));
}

namespace {

fs::path file_manager() {
    // By its full path in the Windows folder: a bare "explorer" would be looked for in the
    // launcher's own folder first, which may be a downloads folder.
    std::wstring windows(MAX_PATH, L'\0');
    const UINT n = GetSystemWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
    if (n == 0 || n >= windows.size()) return {};
    windows.resize(n);
    return fs::path(windows) / L"explorer.exe";
}

}  // namespace

void open_in_file_manager(const fs::path& folder) {
    const fs::path explorer = file_manager();
    if (explorer.empty()) return;
    // Explorer takes no extended form.
    std::wstring command_line =
        quote_argument(explorer.wstring()) + L" " + quote_argument(plain_path(folder).wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(explorer.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
}

void open_url(const std::string& url) {
    ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace zel_launcher::platform
