// Windows side of the platform layer (the launcher's target system).

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.hpp"

namespace zel_launcher::platform {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    std::optional<fs::path> result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw)) && raw)
        result = fs::path(raw);
    CoTaskMemFree(raw);
    return result;
}

// The lookup needs both the roaming and the local folder, as the per-user folder lookup does.
std::optional<fs::path> project_dir() {
    if (auto test_root = user_folder_root_for_tests()) {
        if (test_root->empty()) return std::nullopt;
        return *test_root / "zel" / "zel";
    }
    auto roaming = known_folder(FOLDERID_RoamingAppData);
    auto local = known_folder(FOLDERID_LocalAppData);
    if (!roaming || !local) return std::nullopt;
    return *roaming / "zel" / "zel";
}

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

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr,
                                0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

}  // namespace

std::vector<std::string> command_line(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
    LocalFree(wide);
    return args;
}

void prepare_process() {}

void attach_console() {
    // A window program starts without a console. Output that was redirected (a pipe or a file)
    // already has its handles; otherwise take the console of the parent, if it has one.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    std::FILE* ignored = nullptr;
    (void)freopen_s(&ignored, "CONOUT$", "w", stdout);
    (void)freopen_s(&ignored, "CONOUT$", "w", stderr);
    // The smoke run writes UTF-8.
    SetConsoleOutputCP(CP_UTF8);
}

fs::path path_from_utf8(std::string_view utf8) {
    return fs::path(widen(std::string(utf8)));
}

std::string path_to_utf8(const fs::path& path) {
    return narrow(path.wstring());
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
    if (wide.empty()) return std::string();
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                              static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                          value.data(), bytes, nullptr, nullptr);
    return value;
}

namespace {

bool write_all(HANDLE file, const std::uint8_t* p, std::size_t n, std::size_t piece,
               const std::function<void(std::size_t)>& written, DWORD& error) {
    const std::uint8_t* const start = p;
    while (n > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min({n, piece, std::size_t{1} << 30}));
        DWORD done = 0;
        if (!WriteFile(file, p, chunk, &done, nullptr)) {
            error = GetLastError();
            return false;
        }
        p += done;
        n -= done;
        if (written) written(static_cast<std::size_t>(p - start));
    }
    return true;
}

}  // namespace

std::expected<void, std::string> write_file(const fs::path& path,
                                            std::span<const std::uint8_t> data,
                                            std::size_t piece,
                                            const std::function<void(std::size_t)>& written) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    DWORD error = 0;
    const bool ok = write_all(file, data.data(), data.size(), std::max<std::size_t>(piece, 1),
                              written, error);
    CloseHandle(file);
    if (!ok) return std::unexpected(os_error_text(static_cast<int>(error)));
    return {};
}

namespace {

// The SID of the user this process runs as; empty when the token cannot be read.
std::vector<std::uint8_t> current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    const bool ok = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!ok) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<std::uint8_t> copy(GetLengthSid(sid));
    if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
    return copy;
}

// Security attributes that give the current user full access and nobody else any: one entry
// in a protected access list, so nothing is inherited from the folders above. Folders pass the
// entry on to what is created inside them.
class OwnerOnly {
public:
    explicit OwnerOnly(bool folder) : sid_(current_user_sid()) {
        if (sid_.empty()) return;
        const DWORD acl_size = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) -
                                                  sizeof(DWORD) + sid_.size());
        acl_.resize(acl_size);
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        const DWORD inherit = folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
        if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
            !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid_.data()) ||
            !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return;
        attributes_ = {sizeof attributes_, &descriptor_, FALSE};
        ok_ = true;
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;

    // nullptr when the list could not be built: the object then gets the default access list.
    SECURITY_ATTRIBUTES* get() { return ok_ ? &attributes_ : nullptr; }

private:
    std::vector<std::uint8_t> sid_;
    std::vector<std::uint8_t> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ok_ = false;
};

void create_private_folders(const fs::path& folder, OwnerOnly& security) {
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec)) return;
    const fs::path parent = folder.parent_path();
    if (parent != folder) create_private_folders(parent, security);
    CreateDirectoryW(folder.c_str(), security.get());
}

}  // namespace

void create_private_folders(const fs::path& folder) {
    OwnerOnly security(true);
    create_private_folders(folder, security);
}

bool replace_private_file(const fs::path& path, std::string_view text) {
    fs::path temp = path;
    temp += L".tmp";
    // A fresh file, so that it gets the access list below (an existing one would keep its own).
    DeleteFileW(temp.c_str());
    OwnerOnly security(false);
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security.get(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD error = 0;
    bool ok = write_all(file, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                        text.size() + 1, {}, error) &&
              FlushFileBuffers(file);
    CloseHandle(file);
    // A rename keeps the file's own access list.
    if (ok)
        ok = MoveFileExW(temp.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) DeleteFileW(temp.c_str());
    return ok;
}

bool owner_only(const fs::path& path) {
    const std::vector<std::uint8_t> user = current_user_sid();
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD system_size = sizeof system;
    if (user.empty() || !CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size))
        return false;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    // No list at all would admit everyone.
    bool result = acl != nullptr && acl->AceCount > 0;
    for (DWORD i = 0; result && i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace)) {
            result = false;
            break;
        }
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERITED_ACE)) {
            result = false;
            break;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
        result = EqualSid(sid, const_cast<std::uint8_t*>(user.data())) || EqualSid(sid, system);
    }
    LocalFree(descriptor);
    return result;
}

std::optional<fs::path> config_dir() {
    auto dir = project_dir();
    if (!dir) return std::nullopt;
    return *dir / "config";
}

std::optional<fs::path> data_dir() {
    auto dir = project_dir();
    if (!dir) return std::nullopt;
    return *dir / "data";
}

std::string os_error_text(int code, const fs::path& subject) {
    // Every insert of the message (%1, %2, ...) is the subject; without one they are left out.
    const std::wstring insert = subject.wstring();
    DWORD_PTR arguments[9];
    for (auto& argument : arguments) argument = reinterpret_cast<DWORD_PTR>(insert.c_str());
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             nullptr, static_cast<DWORD>(code), 0,
                             reinterpret_cast<LPWSTR>(&buffer), 0,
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
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' '))
        message.pop_back();
    return narrow(message) + " (os error " + std::to_string(code) + ")";
}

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
    HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD result = WAIT_FAILED;
    {
        std::stop_callback on_stop(stop, [wake] {
            if (wake != nullptr) SetEvent(wake);
        });
        if (wake != nullptr) {
            HANDLE handles[2] = {reinterpret_cast<HANDLE>(native_), wake};
            result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        } else {
            result = WaitForSingleObject(reinterpret_cast<HANDLE>(native_), INFINITE);
        }
    }
    if (wake != nullptr) CloseHandle(wake);
    if (result != WAIT_OBJECT_0) return false;
    CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = -1;
    return true;
}

std::expected<Process, std::string> start_process(const fs::path& exe, const fs::path& cwd) {
    std::wstring command_line = quote_argument(exe.wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        cwd.c_str(), &startup, &info))
        return std::unexpected(os_error_text(static_cast<int>(GetLastError()), exe));
    CloseHandle(info.hThread);
    return Process(reinterpret_cast<std::intptr_t>(info.hProcess));
}

void open_in_file_manager(const fs::path& folder) {
    std::wstring command_line = L"explorer " + quote_argument(folder.wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
}

void open_url(const std::string& url) {
    ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::optional<fs::path> segoe_ui_font() {
    fs::path path = L"C:\\Windows\\Fonts\\segoeui.ttf";
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return path;
    return std::nullopt;
}

std::optional<fs::path> cyrillic_sans_font() {
    fs::path path = L"C:\\Windows\\Fonts\\arial.ttf";
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return path;
    return std::nullopt;
}

std::vector<FontFace> fallback_fonts_for(std::u32string_view missing) {
    std::vector<FontFace> faces;
    if (missing.empty()) return faces;
    auto folder = known_folder(FOLDERID_Fonts);
    if (!folder) return faces;
    // The faces the system itself falls back to, roughly by how often a product name needs
    // them. Which characters each one draws is left to the caller, which reads the files.
    static const struct {
        const wchar_t* file;
        int index;
    } kFallbacks[] = {
        {L"seguisym.ttf", 0},  // Segoe UI Symbol: arrows, dingbats, technical and currency signs
        {L"seguiemj.ttf", 0},  // Segoe UI Emoji
        {L"cambria.ttc", 1},   // Cambria Math
        {L"sylfaen.ttf", 0},   // Armenian, Georgian
        {L"Nirmala.ttf", 0},   // the scripts of India
        {L"msyh.ttc", 0},      // Microsoft YaHei: Chinese
        {L"YuGothM.ttc", 0},   // Yu Gothic: Japanese
        {L"malgun.ttf", 0},    // Malgun Gothic: Korean
        {L"LeelawUI.ttf", 0},  // Thai, Lao, Khmer
        {L"ebrima.ttf", 0},    // African scripts
        {L"seguihis.ttf", 0},  // Segoe UI Historic
        {L"arialuni.ttf", 0},  // Arial Unicode MS, where Office installed it
    };
    std::error_code ec;
    for (const auto& face : kFallbacks) {
        fs::path file = *folder / face.file;
        if (fs::is_regular_file(file, ec)) faces.push_back({std::move(file), face.index});
    }
    return faces;
}

// Large pages on Windows need a privilege that ordinary users lack; ordinary pages it is.
void* allocate_pages(std::size_t n) {
    if (n == 0) return nullptr;
    return VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void* resize_pages(void* p, std::size_t old_size, std::size_t n) {
    void* moved = allocate_pages(n);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, p, old_size < n ? old_size : n);
    VirtualFree(p, 0, MEM_RELEASE);
    return moved;
}

void free_pages(void* p, std::size_t) {
    if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
}

// Heap blocks cannot give single pages back; the memory returns when the block is freed.
std::size_t discard_pages(void*, std::size_t) { return 0; }

}  // namespace zel_launcher::platform
