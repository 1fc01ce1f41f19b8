// Windows: text between UTF-16 and UTF-8, the command line, the console, the environment and
// the system's error messages.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "platform/platform.hpp"
#include "platform/texts.hpp"
#include "platform/windows_detail.hpp"

namespace zel_launcher::platform {

namespace fs = std::filesystem;
using namespace detail;

namespace detail {

namespace {

std::optional<std::string> to_utf8(std::wstring_view wide, DWORD flags) {
    if (wide.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

}  // namespace

std::string narrow(std::wstring_view wide) {
    return to_utf8(wide, 0).value_or(std::string());
}

std::optional<std::string> narrow_strict(std::wstring_view wide) {
    return to_utf8(wide, WC_ERR_INVALID_CHARS);
}

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

}  // namespace detail

std::vector<std::string> command_line(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
    LocalFree(wide);
    return args;
}

void attach_console() {
    // A window program starts without a console. Output that was redirected (a pipe or a file)
    // already has its handles; otherwise take the console of the parent, if it has one.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::FILE* ignored = nullptr;
        (void)freopen_s(&ignored, "CONOUT$", "w", stdout);
        (void)freopen_s(&ignored, "CONOUT$", "w", stderr);
    }
    // Lines end in a bare line feed, as on Linux, wherever the output goes: the C runtime's
    // text mode would turn each into CR LF in files and pipes.
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
}

void write_output(std::FILE* stream, std::string_view utf8) {
    // A console shows text in its own code page, which is seldom UTF-8; it is given the text
    // as UTF-16 instead. Files and pipes get the UTF-8 bytes.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        std::fflush(stream);
        const std::wstring wide = widen(utf8);
        const wchar_t* p = wide.data();
        std::size_t left = wide.size();
        while (left > 0) {
            DWORD done = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 8192));
            if (!WriteConsoleW(handle, p, chunk, &done, nullptr) || done == 0) break;
            p += done;
            left -= done;
        }
        return;
    }
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

fs::path path_from_utf8(std::string_view utf8) {
    return fs::path(widen(utf8));
}

std::string path_to_utf8(const fs::path& path) {
    // As the user knows the path: without the extended-length prefix where it is not needed.
    return narrow(plain_path(path).native());
}

std::optional<std::string> environment_utf8(const char* name) {
    // The environment is UTF-16 here; text that does not convert (a lone surrogate) is not
    // valid Unicode.
    const std::wstring wide_name = widen(name);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;  // not set (an empty value still counts 1)
    std::wstring wide(size, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(wide_name.c_str(), wide.data(), size);
    if (got >= size) return std::nullopt;  // changed under us
    wide.resize(got);
    return narrow_strict(wide);
}

namespace {

// ERROR_VIRUS_INFECTED and ERROR_VIRUS_DELETED, which mingw-w64's headers lack.
constexpr int kVirusInfected = 225;
constexpr int kVirusDeleted = 226;

}  // namespace

std::string os_error_text(int code, const fs::path& subject) {
    const std::string number = " (os error " + std::to_string(code) + ")";
    if (code == kVirusInfected) return text::kVirusBlocked + number;
    if (code == kVirusDeleted) return text::kVirusRemoved + number;
    // Every insert of the message (%1, %2, ...) is the subject; without one they are left out.
    const std::wstring insert = subject.wstring();
    DWORD_PTR arguments[9];
    for (auto& argument : arguments) argument = reinterpret_cast<DWORD_PTR>(insert.c_str());
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0,
        reinterpret_cast<va_list*>(arguments));
    std::wstring message = n ? std::wstring(buffer, n) : L"Unknown error";
    LocalFree(buffer);
    if (insert.empty()) {
        // "%1 is not ..." without its subject: no blank left at the start or doubled inside.
        std::wstring tidy;
        for (wchar_t c : message) {
            if (c == L' ' && (tidy.empty() || tidy.back() == L' ')) continue;
            tidy.push_back(c);
        }
        message = std::move(tidy);
    }
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return narrow(message) + number;
}

void show_error_box(std::string_view title, std::string_view text) {
    // Topmost and in the foreground: there is no window of ours yet for it to belong to.
    MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace zel_launcher::platform
