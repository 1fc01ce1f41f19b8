// Windows: starting and waiting for processes, the file manager and the browser.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>

#include "platform/fill.hpp"
#include "platform/platform.hpp"
#include "platform/texts.hpp"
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
        release();
        native_ = other.native_;
        tree_ = other.tree_;
        tree_events_ = other.tree_events_;
        other.native_ = other.tree_ = other.tree_events_ = -1;
    }
    return *this;
}

Process::~Process() {
    release();
}

void Process::release() {
    // Closing the job ends none of its processes: it has no kill-on-close limit.
    for (std::intptr_t* handle : {&native_, &tree_, &tree_events_}) {
        if (*handle != -1) CloseHandle(reinterpret_cast<HANDLE>(*handle));
        *handle = -1;
    }
}

namespace {

// Whether the job has no process left. When the job cannot be asked, the process that was
// started answers for it.
bool tree_ended(HANDLE job, HANDLE process) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                  sizeof accounting, nullptr))
        return accounting.ActiveProcesses == 0;
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

}  // namespace

void Process::wait() {
    wait(std::stop_token{});
}

bool Process::wait(std::stop_token stop) {
    if (native_ == -1) return true;
    const HANDLE process = reinterpret_cast<HANDLE>(native_);
    // The stop is looked for now and then rather than waited on. A std::stop_callback that
    // woke this wait could hang its removal for good: the tool chain's C++ library signals a
    // callback's end through a semaphore that, without futexes, can miss the wake-up (seen as
    // a test that never ended under wine, 1 run in 7).
    constexpr DWORD kLookForStopMs = 100;
    const DWORD timeout = stop.stop_possible() ? kLookForStopMs : INFINITE;
    if (tree_ == -1) {
        for (;;) {
            const DWORD result = WaitForSingleObject(process, timeout);
            if (result == WAIT_OBJECT_0) break;
            if (result != WAIT_TIMEOUT || stop.stop_requested()) return false;
        }
    } else {
        // The job's port says when its last process has ended. Its messages may be lost (the
        // port's queue is bounded), so the job's own count is what decides, asked again
        // every second at the latest.
        const HANDLE job = reinterpret_cast<HANDLE>(tree_);
        const HANDLE port = reinterpret_cast<HANDLE>(tree_events_);
        constexpr DWORD kLookAtTheJobMs = 1000;
        const DWORD pause = std::min(timeout, kLookAtTheJobMs);
        while (!tree_ended(job, process)) {
            DWORD message = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* overlapped = nullptr;
            if (GetQueuedCompletionStatus(port, &message, &key, &overlapped, pause)) {
                if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) break;
            } else if (GetLastError() != WAIT_TIMEOUT) {
                Sleep(pause);  // a port that fails at once must not make this a busy loop
            }
            if (stop.stop_requested()) return false;
        }
    }
    release();
    return true;
}

namespace {

// The longest working folder a process can be started in: MAX_PATH with its closing backslash
// and null, whatever the long-path switch says.
constexpr std::size_t kLongestWorkingFolder = MAX_PATH - 2;

// ERROR_ELEVATION_REQUIRED, which mingw-w64's headers lack: the program's manifest asks for
// administrator rights.
constexpr DWORD kElevationRequired = 740;

// The process in a job of its own, whose count of active processes tells when the product's
// last process has ended, with a completion port that says so at once. No kill-on-close limit:
// a product keeps running when the launcher closes. Breaking away is allowed, so that a
// product that starts a process to break away from its job on purpose still can (that one is
// not waited for). Where the process cannot be put into a job (within a job that forbids it,
// before Windows 8), the process alone is waited for.
Process into_job(HANDLE process) {
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return Process(reinterpret_cast<std::intptr_t>(process));
    const HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job, port};
    if (port == nullptr ||
        !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association,
                                 sizeof association) ||
        !AssignProcessToJobObject(job, process)) {
        if (port != nullptr) CloseHandle(port);
        CloseHandle(job);
        return Process(reinterpret_cast<std::intptr_t>(process));
    }
    return Process(reinterpret_cast<std::intptr_t>(process), reinterpret_cast<std::intptr_t>(job),
                   reinterpret_cast<std::intptr_t>(port));
}

// A product whose manifest asks for administrator rights: started the way Windows asks for
// them, through the elevation prompt. The launcher waits on the process as on any other; its
// tree only from the moment it joins the job, if it can be made to (it is already running).
std::expected<Process, std::string> start_elevated(const fs::path& exe, const fs::path& cwd,
                                                   Waited waited) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = exe.c_str();
    info.lpDirectory = cwd.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        const DWORD error = GetLastError();
        if (error == ERROR_CANCELLED) return std::unexpected(std::string(text::kElevationRefused));
        return std::unexpected(os_error_text(static_cast<int>(error), exe));
    }
    if (info.hProcess == nullptr) return std::unexpected(os_error_text(kElevationRequired, exe));
    if (waited == Waited::tree) return into_job(info.hProcess);
    return Process(reinterpret_cast<std::intptr_t>(info.hProcess));
}

}  // namespace

std::expected<Process, std::string> start_process(const fs::path& given_exe,
                                                  const fs::path& given_cwd, Waited waited) {
    // The extended form where it is needed only: a working folder takes none, and a program
    // started by its plain path sees the command line it expects.
    const fs::path exe = plain_path(given_exe);
    const fs::path cwd = plain_path(given_cwd, kLongestWorkingFolder + 1);
    if (const std::size_t length = plain_path(cwd, SIZE_MAX).native().size();
        length > kLongestWorkingFolder)
        return std::unexpected(text::fill(
            text::kFolderTooLong, {std::to_string(length), std::to_string(kLongestWorkingFolder)}));
    // A link (any reparse point) is not started: what it points to is no file of the caller's.
    if (const DWORD attributes = GetFileAttributesW(exe.c_str());
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::unexpected(os_error_text(ERROR_CANT_ACCESS_FILE, exe));
    std::wstring command_line = quote_argument(exe.wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // A tree's first process is held until it is in its job, so that nothing it starts escapes.
    const DWORD flags = waited == Waited::tree ? CREATE_SUSPENDED : 0;
    // A program just unpacked may still be in the virus scanner's hands.
    if (const DWORD error = retry_while_held([&]() -> DWORD {
            return CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags,
                                  nullptr, cwd.c_str(), &startup, &info)
                       ? 0
                       : GetLastError();
        });
        error != 0) {
        if (error == kElevationRequired) return start_elevated(exe, cwd, waited);
        return std::unexpected(os_error_text(static_cast<int>(error), exe));
    }
    if (waited == Waited::process) {
        CloseHandle(info.hThread);
        return Process(reinterpret_cast<std::intptr_t>(info.hProcess));
    }
    Process process = into_job(info.hProcess);
    if (ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
        const DWORD error = GetLastError();
        TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hThread);
        return std::unexpected(os_error_text(static_cast<int>(error), exe));
    }
    CloseHandle(info.hThread);
    return process;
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
