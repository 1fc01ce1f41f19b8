// The Windows side of the test helpers: environment, processes, and the bridge to the build
// machine's programs when the tests run under wine.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/test_support.hpp"

namespace zel_test {

const int os_code::not_found = ERROR_FILE_NOT_FOUND;
const int os_code::no_such_folder = ERROR_PATH_NOT_FOUND;
const int os_code::is_a_directory = ERROR_ACCESS_DENIED;
const int os_code::not_a_directory = ERROR_PATH_NOT_FOUND;
const int os_code::bad_executable = ERROR_BAD_EXE_FORMAT;
const char* const kExecutableSuffix = ".exe";
const bool FileSizeLimit::supported = false;

fs::path IsolatedHome::config_dir() const { return root_ / "zel" / "zel" / "config"; }
fs::path IsolatedHome::apps_dir() const { return root_ / "zel" / "zel" / "data" / "apps"; }

namespace {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// wine's own conversions between its drive paths and the host's Unix paths; null outside wine.
using ToUnix = char* (*)(const wchar_t*);
using ToDos = wchar_t* (*)(const char*);

template <typename F>
F wine_function(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel, name)))
                  : nullptr;
}

// A program path as the build gave it: a host path (/work/...) becomes wine's name for it.
std::wstring program_path(const std::string& path) {
    if (!path.starts_with("/")) return widen(path);
    const auto to_dos = wine_function<ToDos>("wine_get_dos_file_name");
    if (to_dos == nullptr) return widen(path);
    wchar_t* dos = to_dos(path.c_str());
    if (dos == nullptr) return widen(path);
    std::wstring result = dos;
    HeapFree(GetProcessHeap(), 0, dos);
    return result;
}

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring quote(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        out.push_back(c);
    }
    out.append(backslashes, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line.push_back(L' ');
        line += quote(i == 0 ? program_path(argv[0]) : widen(argv[i]));
    }
    return line;
}

struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                    static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
    }
};

// This process's environment with the changes applied, as CreateProcessW takes it: sorted
// NAME=VALUE entries, each ended by a null, and a null after the last.
std::wstring environment_block(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::wstring, std::wstring, NoCase> vars;
    std::vector<std::wstring> drive_entries;  // "=C:=C:\\..." entries keep their place first
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
            const std::wstring entry = p;
            const auto eq = entry.find(L'=', 1);
            if (entry.starts_with(L"="))
                drive_entries.push_back(entry);
            else if (eq != std::wstring::npos)
                vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            vars[widen(name)] = widen(*value);
        else
            vars.erase(widen(name));
    }
    std::wstring out;
    for (const auto& entry : drive_entries) out += entry + L'\0';
    for (const auto& [name, value] : vars) out += name + L'=' + value + L'\0';
    out.push_back(L'\0');
    return out;
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = nullptr;
    }
    HANDLE get() const { return h_; }
    HANDLE* out() { return &h_; }
    HANDLE release() { return std::exchange(h_, nullptr); }

private:
    HANDLE h_ = nullptr;
};

// A pipe whose write end the child inherits.
void make_pipe(Handle& read, Handle& write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(read.out(), write.out(), &inherit, 0)) throw std::runtime_error("pipe");
    SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0);
}

Handle null_input() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr));
}

// Starts the program with the given standard handles; the child inherits those alone.
Handle start(const std::vector<std::string>& argv, std::wstring* environment, HANDLE in,
             HANDLE out, HANDLE err) {
    std::wstring line = command_line(argv);
    HANDLE inherited[3] = {in, out, err};
    const DWORD count = out == err ? 2 : 3;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   count * sizeof(HANDLE), nullptr, nullptr))
        throw std::runtime_error("process attributes");
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    PROCESS_INFORMATION info{};
    const BOOL ok = CreateProcessW(
        nullptr, line.data(), nullptr, nullptr, TRUE,
        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
        environment ? environment->data() : nullptr, nullptr, &startup.StartupInfo, &info);
    DeleteProcThreadAttributeList(attributes);
    if (!ok) return Handle();
    CloseHandle(info.hThread);
    return Handle(info.hProcess);
}

void read_all(HANDLE pipe, std::string& into) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
}

}  // namespace

std::string host_path(const fs::path& path) {
    const auto to_unix = wine_function<ToUnix>("wine_get_unix_file_name");
    if (to_unix == nullptr) return utf8(path);
    char* unix_name = to_unix(path.c_str());
    if (unix_name == nullptr) return utf8(path);
    std::string result = unix_name;
    HeapFree(GetProcessHeap(), 0, unix_name);
    return result;
}

void with_open_umask(const std::function<void()>& f) { f(); }

bool make_fifo(const fs::path&) { return false; }

bool make_symlink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (developer mode)
    if (fs::is_directory(target, ec)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    old_ = zel_launcher::platform::environment_utf8(name_.c_str());
    // The launcher reads the process environment (GetEnvironmentVariableW); the C runtime keeps
    // a copy of its own for getenv, which is kept in step.
    const std::wstring wide_name = widen(name_);
    if (value) {
        const std::wstring wide_value = widen(*value);
        SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
        _wputenv_s(wide_name.c_str(), wide_value.c_str());
    } else {
        SetEnvironmentVariableW(wide_name.c_str(), nullptr);
        _wputenv_s(wide_name.c_str(), L"");
    }
}

ScopedEnv::~ScopedEnv() {
    const std::wstring wide_name = widen(name_);
    if (old_) {
        const std::wstring wide_value = widen(*old_);
        SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
        _wputenv_s(wide_name.c_str(), wide_value.c_str());
    } else {
        SetEnvironmentVariableW(wide_name.c_str(), nullptr);
        _wputenv_s(wide_name.c_str(), L"");
    }
}

RunResult run_program(const std::vector<std::string>& argv,
                      const std::map<std::string, std::optional<std::string>>& env) {
    Handle out_read, out_write, err_read, err_write;
    make_pipe(out_read, out_write);
    make_pipe(err_read, err_write);
    Handle in = null_input();
    std::wstring environment = environment_block(env);
    Handle process = start(argv, &environment, in.get(), out_write.get(), err_write.get());
    out_write.reset();
    err_write.reset();
    RunResult result;
    if (process.get() == nullptr) {
        result.err = "spawn failed";
        return result;
    }
    std::thread err_reader([&] { read_all(err_read.get(), result.err); });
    read_all(out_read.get(), result.out);
    err_reader.join();
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    result.status = static_cast<int>(code);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
    Handle out_read, out_write;
    make_pipe(out_read, out_write);
    Handle in = null_input();
    // Its standard error goes where the test's goes.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    Handle err_copy;
    if (err == nullptr || err == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), err, GetCurrentProcess(), err_copy.out(), 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        err_copy = Handle();
    Handle process = start(argv, nullptr, in.get(), out_write.get(),
                           err_copy.get() ? err_copy.get() : out_write.get());
    out_write.reset();
    if (process.get() == nullptr) throw std::runtime_error("cannot start " + argv[0]);
    process_ = reinterpret_cast<std::intptr_t>(process.release());
    out_ = reinterpret_cast<std::intptr_t>(out_read.release());
    // The first line, within ten seconds.
    const auto pipe = reinterpret_cast<HANDLE>(out_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
        if (available == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        char c = 0;
        DWORD n = 0;
        if (!ReadFile(pipe, &c, 1, &n, nullptr) || n == 0 || c == '\n') break;
        if (c != '\r') first_line_ += c;
    }
}

BackgroundProcess::~BackgroundProcess() {
    if (process_ != -1) {
        const auto process = reinterpret_cast<HANDLE>(process_);
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    if (out_ != -1) CloseHandle(reinterpret_cast<HANDLE>(out_));
}

FileSizeLimit::FileSizeLimit(unsigned long long) { throw std::runtime_error(kUnsupported); }

FileSizeLimit::~FileSizeLimit() = default;

}  // namespace zel_test
