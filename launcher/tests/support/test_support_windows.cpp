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
const int os_code::already_exists = ERROR_ALREADY_EXISTS;
const char* const kExecutableSuffix = ".exe";
const bool FileSizeLimit::supported = false;
const bool AddressSpaceLimit::supported = false;

fs::path IsolatedHome::config_dir() const {
    return root_ / "zel" / "zel" / "config";
}
fs::path IsolatedHome::apps_dir() const {
    return root_ / "zel" / "zel" / "data" / "apps";
}

namespace {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// UTF-16 to UTF-8 that writes a lone surrogate as if it were a character (the inverse of
// environment_text).
std::string narrow_generalised(const std::wstring& wide) {
    std::string out;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t code = static_cast<char16_t>(wide[i]);
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < wide.size() &&
            static_cast<char16_t>(wide[i + 1]) >= 0xDC00 &&
            static_cast<char16_t>(wide[i + 1]) < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char16_t>(wide[++i]) - 0xDC00);
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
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

// Starts the program with the given standard handles; the child inherits those alone. nullopt
// when it cannot start. wine gives no process handle for a program of the host: the handle is
// then empty.
std::optional<Handle> start(const std::vector<std::string>& argv, std::wstring* environment,
                            HANDLE in, HANDLE out, HANDLE err) {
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
    if (!ok) return std::nullopt;
    if (info.hThread != nullptr) CloseHandle(info.hThread);
    return std::optional<Handle>(std::in_place, info.hProcess);
}

void read_all(HANDLE pipe, std::string& into) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
}

const wchar_t kShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

bool ChildHome::supported() {
    return under_wine();
}

ChildHome::ChildHome(const IsolatedHome& home) {
    if (!supported()) return;
    // One registry value for every test process: the second waits for the first to finish.
    HANDLE lock = CreateMutexW(nullptr, FALSE, L"Local\\zel-test-child-home");
    if (lock == nullptr) throw std::runtime_error("cannot create the child home lock");
    const DWORD waited = WaitForSingleObject(lock, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(lock);
        throw std::runtime_error("cannot take the child home lock");
    }
    lock_ = reinterpret_cast<std::intptr_t>(lock);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS) {
        release();
        throw std::runtime_error("cannot open the user's shell folders");
    }
    wchar_t old[MAX_PATH * 2] = {};
    DWORD size = sizeof old - sizeof(wchar_t);
    if (RegQueryValueExW(key, L"AppData", nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) ==
        ERROR_SUCCESS)
        previous_ = old;
    const std::wstring root = home.root().wstring();
    changed_ = RegSetValueExW(
                   key, L"AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(root.c_str()),
                   static_cast<DWORD>((root.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!changed_) {
        release();
        throw std::runtime_error("cannot point the roaming folder at the test's");
    }
}

void ChildHome::release() {
    if (lock_ == 0) return;
    ReleaseMutex(reinterpret_cast<HANDLE>(lock_));
    CloseHandle(reinterpret_cast<HANDLE>(lock_));
    lock_ = 0;
}

ChildHome::~ChildHome() {
    HKEY key = nullptr;
    if (!changed_ ||
        RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        release();
        return;
    }
    if (previous_)
        RegSetValueExW(key, L"AppData", 0, REG_EXPAND_SZ,
                       reinterpret_cast<const BYTE*>(previous_->c_str()),
                       static_cast<DWORD>((previous_->size() + 1) * sizeof(wchar_t)));
    else
        RegDeleteValueW(key, L"AppData");
    RegCloseKey(key);
    release();
}

std::string host_path(const fs::path& path) {
    const auto to_unix = wine_function<ToUnix>("wine_get_unix_file_name");
    if (to_unix == nullptr) return utf8(path);
    char* unix_name = to_unix(path.c_str());
    if (unix_name == nullptr) return utf8(path);
    std::string result = unix_name;
    HeapFree(GetProcessHeap(), 0, unix_name);
    return result;
}

void with_open_umask(const std::function<void()>& f) {
    f();
}

bool make_fifo(const fs::path&) {
    return false;
}

void with_file_modes_binding(const std::function<void()>& body) {
    body();
}

bool make_deep_tree(const fs::path& folder, std::size_t depth) {
    // wine keeps the host's path limit (4,096 bytes) and slows down long before it: a tree that
    // would pass it is refused at once.
    if (under_wine() && host_path(folder).size() + 2 * depth + 2 >= 4096) return false;
    // The extended form takes paths of up to 32,767 characters.
    std::wstring at = fs::absolute(folder).wstring();
    std::replace(at.begin(), at.end(), L'/', L'\\');
    if (!at.starts_with(L"\\\\?\\")) at = L"\\\\?\\" + at;
    const std::size_t top = at.size();
    // Refused part-way: the folders made go again, deepest first.
    auto refused = [&] {
        for (; at.size() > top; at.resize(at.size() - 2)) RemoveDirectoryW(at.c_str());
        return false;
    };
    for (std::size_t i = 0; i < depth; ++i) {
        at += L"\\d";
        if (!CreateDirectoryW(at.c_str(), nullptr)) {
            at.resize(at.size() - 2);
            return refused();
        }
    }
    HANDLE file = CreateFileW((at + L"\\f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return refused();
    DWORD written = 0;
    const bool ok = WriteFile(file, "deep", 4, &written, nullptr) && written == 4;
    return CloseHandle(file) && ok;
}

void detail::unblock_pipes(const std::vector<fs::path>&, const std::atomic<bool>& done) {
    while (!done) Sleep(10);
}

// mingw's std::filesystem cannot make links, CreateSymbolicLinkW needs a privilege or developer
// mode, and the links wine makes do not behave as NTFS links do: the link cases run on Linux.
bool make_symlink(const fs::path&, const fs::path&) {
    return false;
}

namespace {

// UTF-8 to UTF-16 that also takes surrogates written as UTF-8 (ED A0..BF ..): the one kind of
// text that is not valid Unicode and can stand in the UTF-16 environment. Other invalid bytes
// cannot, and throw.
std::wstring environment_text(std::string_view utf8) {
    std::wstring out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (len == 0 || i + len > utf8.size())
            throw std::runtime_error("the Windows environment cannot hold these bytes");
        char32_t code = len == 1 ? c : c & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                throw std::runtime_error("the Windows environment cannot hold these bytes");
            code = (code << 6) | (next & 0x3F);
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(code));
        }
        i += len;
    }
    return out;
}

// The launcher reads the process environment (GetEnvironmentVariableW); the C runtime keeps a
// copy of its own for getenv, kept in step first, since clearing a value there also removes it
// from the process environment, where an empty value must stay.
void set_environment(const std::string& name, const std::optional<std::wstring>& value) {
    const std::wstring wide_name = widen(name);
    _wputenv_s(wide_name.c_str(), value ? value->c_str() : L"");
    SetEnvironmentVariableW(wide_name.c_str(), value ? value->c_str() : nullptr);
}

std::optional<std::wstring> current_environment(const std::string& name) {
    const std::wstring wide_name = widen(name);
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
    return value;
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    const auto old = current_environment(name_);
    // Kept as UTF-8 in the generalised form above, so that it goes back unchanged.
    if (old) old_ = narrow_generalised(*old);
    set_environment(name_, value ? std::optional(environment_text(*value)) : std::nullopt);
}

ScopedEnv::~ScopedEnv() {
    set_environment(name_, old_ ? std::optional(environment_text(*old_)) : std::nullopt);
}

RunResult run_program(const std::vector<std::string>& argv,
                      const std::map<std::string, std::optional<std::string>>& env) {
    Handle out_read, out_write, err_read, err_write;
    make_pipe(out_read, out_write);
    make_pipe(err_read, err_write);
    Handle in = null_input();
    std::wstring environment = environment_block(env);
    std::optional<Handle> started =
        start(argv, &environment, in.get(), out_write.get(), err_write.get());
    out_write.reset();
    err_write.reset();
    RunResult result;
    if (!started || started->get() == nullptr) {
        result.err = "spawn failed";
        return result;
    }
    Handle process = std::move(*started);
    std::thread err_reader([&] { read_all(err_read.get(), result.err); });
    read_all(out_read.get(), result.out);
    err_reader.join();
    // Text output ends its lines with "\r\n" here.
    for (std::string* text : {&result.out, &result.err}) {
        std::string lf;
        for (std::size_t i = 0; i < text->size(); ++i)
            if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n'))
                lf.push_back((*text)[i]);
        *text = std::move(lf);
    }
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    result.status = static_cast<int>(code);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& program) {
    // A program of the build machine (the dev service) runs outside wine's process management:
    // no Windows call can end it, and wine hands it none of the pipes given for its standard
    // handles. A shell starts it instead, with its output in a file, and ends it once a marker
    // file is gone, which this object removes at its end (or after ten minutes, should the test
    // process die first).
    std::vector<std::string> argv = program;
    const bool host_program = !argv.empty() && argv[0].starts_with("/");
    if (host_program) {
        marker_ = std::make_unique<TempDir>();
        write_file(marker_->path() / "running", "");
        argv.insert(argv.begin(),
                    {"/bin/sh", "-c",
                     "marker=$1; out=$2; shift 2; \"$@\" </dev/null >\"$out\" & child=$!; i=0; "
                     "while [ -e \"$marker\" ] && [ $i -lt 3000 ]; do sleep 0.2; i=$((i+1)); "
                     "done; kill $child 2>/dev/null; wait $child",
                     "zel-test-background", host_path(marker_->path() / "running"),
                     host_path(marker_->path() / "out")});
    }
    Handle out_read, out_write;
    make_pipe(out_read, out_write);
    Handle in = null_input();
    // Its standard error goes where the test's goes.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    Handle err_copy;
    if (err != nullptr && err != INVALID_HANDLE_VALUE)
        DuplicateHandle(GetCurrentProcess(), err, GetCurrentProcess(), err_copy.out(), 0, TRUE,
                        DUPLICATE_SAME_ACCESS);
    std::optional<Handle> process = start(argv, nullptr, in.get(), out_write.get(),
                                          err_copy.get() ? err_copy.get() : out_write.get());
    out_write.reset();
    if (!process || (process->get() == nullptr && !host_program))
        throw std::runtime_error("cannot start " + program[0]);
    if (process->get() != nullptr) process_ = reinterpret_cast<std::intptr_t>(process->release());
    out_ = reinterpret_cast<std::intptr_t>(out_read.release());
    // The first line, within ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    if (marker_) {
        const fs::path out = marker_->path() / "out";
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            if (fs::exists(out, ec)) {
                const std::string text = read_file(out);
                if (const auto end = text.find('\n'); end != std::string::npos) {
                    first_line_ = text.substr(0, end);
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return;
    }
    const auto pipe = reinterpret_cast<HANDLE>(out_);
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
    if (marker_) {
        // The shell ends the program and itself; its output closes when both are gone.
        std::error_code ec;
        fs::remove(marker_->path() / "running", ec);
        // The shell looks five times a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (process_ != -1) {
        const auto process = reinterpret_cast<HANDLE>(process_);
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    if (out_ != -1) CloseHandle(reinterpret_cast<HANDLE>(out_));
}

FileSizeLimit::FileSizeLimit(unsigned long long) {
    throw std::runtime_error(kUnsupported);
}

FileSizeLimit::~FileSizeLimit() = default;

std::optional<std::string> on_small_disk(std::uint64_t,
                                         const std::function<void(const fs::path&)>&) {
    return "the test mounts a small file system of its own, which only Linux does here";
}

bool resize_small_disk(const fs::path&, std::uint64_t) {
    return false;
}

AddressSpaceLimit::AddressSpaceLimit(unsigned long long) {
    throw std::runtime_error(kUnsupported);
}

AddressSpaceLimit::~AddressSpaceLimit() = default;

}  // namespace zel_test
