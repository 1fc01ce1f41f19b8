// zel-launcher.com, the console twin of the window program zel-launcher.exe beside it: main.cpp
// runs the smoke run, the store's commands (--verify, --repair, --remove, --remove-old) and
// --version itself, and hands every other command line on to the window program, which it does
// not wait for.

#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/platform.hpp"

namespace zel_launcher {

namespace {

// The command line after the program's own name, unparsed, so that the window program sees
// every argument exactly as given (the first token follows the system's rule: quoted, or up to
// the first blank).
std::wstring arguments_as_given() {
    const wchar_t* p = GetCommandLineW();
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
    }
    return p;
}

std::filesystem::path own_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return buffer.substr(0, n);
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

int open_window_program() {
    std::filesystem::path exe = own_path();
    exe.replace_extension(L".exe");
    std::wstring command_line = L"\"" + exe.wstring() + L"\"" + arguments_as_given();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
        platform::attach_console();
        platform::write_output(
            stderr,
            "Error: " + platform::os_error_text(static_cast<int>(GetLastError()), exe) + "\n");
        return 1;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 0;
}

}  // namespace zel_launcher
