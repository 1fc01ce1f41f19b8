// Windows side of the platform layer (the launcher's target system).

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <aclapi.h>
#include <dwrite.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <utility>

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
        const std::wstring wide = widen(std::string(utf8));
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

// The most one write call is given.
constexpr std::size_t kWriteMax = std::size_t{1} << 30;

bool write_all(HANDLE file, const std::uint8_t* p, std::size_t n, std::size_t piece,
               const std::function<void(std::size_t)>& written, DWORD& error) {
    const std::uint8_t* const start = p;
    while (n > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min({n, piece, kWriteMax}));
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

std::expected<OutFile, std::string> OutFile::create(const fs::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    return OutFile(reinterpret_cast<std::intptr_t>(file));
}

OutFile::~OutFile() {
    if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

std::expected<void, std::string> OutFile::write(std::span<const std::uint8_t> data) {
    DWORD error = ERROR_INVALID_HANDLE;
    if (native_ == -1 || !write_all(reinterpret_cast<HANDLE>(native_), data.data(), data.size(),
                                    kWriteMax, {}, error))
        return std::unexpected(os_error_text(static_cast<int>(error)));
    return {};
}

std::expected<void, std::string> OutFile::close() {
    const HANDLE file = reinterpret_cast<HANDLE>(native_);
    native_ = -1;
    if (file == reinterpret_cast<HANDLE>(std::intptr_t{-1}) || !CloseHandle(file))
        return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    return {};
}

namespace {

// Moves from over to; 0 when done, else the system's error. A scanner that opens a file just
// written may hold it for a moment: a sharing violation is tried again for about half a second.
DWORD move_replacing(const fs::path& from, const fs::path& to, DWORD flags) {
    DWORD error = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | flags)) return 0;
        error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) break;
        Sleep(10 * (attempt + 1));
    }
    return error;
}

}  // namespace

std::expected<void, std::string> replace_file(const fs::path& from, const fs::path& to) {
    if (const DWORD error = move_replacing(from, to, 0); error != 0)
        return std::unexpected(os_error_text(static_cast<int>(error)));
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

std::expected<bool, std::string> create_folder(const fs::path& folder) {
    if (CreateDirectoryW(folder.c_str(), nullptr)) return true;
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    return std::unexpected(os_error_text(static_cast<int>(error)));
}

std::expected<void, std::string> create_folders(const fs::path& folder) {
    const DWORD attributes = folder.empty() ? 0 : GetFileAttributesW(folder.c_str());
    if (folder.empty() ||
        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)))
        return {};
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder)
        if (auto up = create_folders(parent); !up) return up;
    if (auto made = create_folder(folder); !made) return std::unexpected(std::move(made.error()));
    return {};
}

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
    if (ok) ok = move_replacing(temp, path, MOVEFILE_WRITE_THROUGH) == 0;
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
    std::wstring command_line = quote_argument(explorer.wstring()) + L" " + quote_argument(folder.wstring());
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

namespace {

// The fonts folders: the system's (%WINDIR%\Fonts) and the user's own, where fonts installed
// for one user go.
std::vector<fs::path> font_folders() {
    std::vector<fs::path> folders;
    if (auto system = known_folder(FOLDERID_Fonts)) folders.push_back(*system);
    if (auto local = known_folder(FOLDERID_LocalAppData))
        folders.push_back(*local / L"Microsoft" / L"Windows" / L"Fonts");
    return folders;
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Every scalable font file of the fonts folders, the system's first, each folder by file name.
// Listed once: the folders are read the first time a face is looked for.
const std::vector<fs::path>& installed_font_files() {
    static const std::vector<fs::path> files = [] {
        std::vector<fs::path> all;
        for (const fs::path& folder : font_folders()) {
            std::vector<fs::path> here;
            std::error_code ec;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                const std::wstring ext = lower(it->path().extension().wstring());
                if ((ext == L".ttf" || ext == L".ttc" || ext == L".otf" || ext == L".otc") &&
                    it->is_regular_file(ec))
                    here.push_back(it->path());
            }
            std::sort(here.begin(), here.end(), [](const fs::path& a, const fs::path& b) {
                return lower(a.filename().wstring()) < lower(b.filename().wstring());
            });
            all.insert(all.end(), here.begin(), here.end());
        }
        return all;
    }();
    return files;
}

// The installed file of that name, in the system's folder or the user's.
std::optional<fs::path> installed_font(const wchar_t* name) {
    const std::wstring wanted = lower(name);
    for (const fs::path& file : installed_font_files())
        if (lower(file.filename().wstring()) == wanted) return file;
    return std::nullopt;
}

template <typename T>
struct Com {
    T* p = nullptr;
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p != nullptr) p->Release();
    }
    T* operator->() const { return p; }
};

// Which characters the faces of a font file draw, asked of DirectWrite: it maps the file and
// reads its character map and a few small tables, never the outlines.
class Coverage {
  public:
    Coverage() {
        IUnknown* unknown = nullptr;
        if (SUCCEEDED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                          &unknown)))
            factory_.p = static_cast<IDWriteFactory*>(unknown);
    }

    // The number of faces in the file; 0 when DirectWrite cannot read it.
    UINT32 faces(const fs::path& file) {
        Com<IDWriteFontFile> font_file;
        return analyze(file, font_file).faces;
    }

    struct Check {
        std::vector<bool> drawn;  // per character; empty when the face cannot be read
        bool plain_sans = false;  // an upright sans face of regular weight
    };

    // Which of the characters face `index` of the file draws, and whether it is a plain sans
    // face (from its OS/2 table: weight, italic and oblique bits, and the PANOSE serif style).
    Check check(const fs::path& file, UINT32 index, std::u32string_view chars) {
        Check result;
        Com<IDWriteFontFile> font_file;
        const Analysis analysis = analyze(file, font_file);
        if (index >= analysis.faces) return result;
        Com<IDWriteFontFace> face;
        IDWriteFontFile* files[] = {font_file.p};
        if (FAILED(factory_->CreateFontFace(analysis.type, 1, files, index,
                                            DWRITE_FONT_SIMULATIONS_NONE, &face.p)))
            return result;
        std::vector<UINT32> points(chars.begin(), chars.end());
        std::vector<UINT16> glyphs(points.size());
        if (FAILED(face->GetGlyphIndices(points.data(), static_cast<UINT32>(points.size()),
                                         glyphs.data())))
            return result;
        result.drawn.resize(glyphs.size());
        for (std::size_t i = 0; i < glyphs.size(); ++i) result.drawn[i] = glyphs[i] != 0;

        const void* table = nullptr;
        UINT32 size = 0;
        void* context = nullptr;
        BOOL exists = FALSE;
        if (SUCCEEDED(face->TryGetFontTable(DWRITE_MAKE_OPENTYPE_TAG('O', 'S', '/', '2'), &table,
                                            &size, &context, &exists)) &&
            exists) {
            const auto* bytes = static_cast<const std::uint8_t*>(table);
            auto u16 = [&](std::size_t at) { return (bytes[at] << 8) | bytes[at + 1]; };
            if (size >= 64) {
                const int weight = u16(4);
                const int serif_style = bytes[33];  // PANOSE: 11 to 15 are the sans styles
                const bool slanted = (u16(62) & 0x0201) != 0;  // italic, oblique
                result.plain_sans = weight >= 350 && weight <= 500 && !slanted &&
                                    serif_style >= 11 && serif_style <= 15;
            }
            face->ReleaseFontTable(context);
        }
        return result;
    }

    // For each character, whether face `index` of the file draws it; empty when the file or
    // the face cannot be read.
    std::vector<bool> draws(const fs::path& file, UINT32 index, std::u32string_view chars) {
        return check(file, index, chars).drawn;
    }

  private:
    struct Analysis {
        DWRITE_FONT_FACE_TYPE type = DWRITE_FONT_FACE_TYPE_UNKNOWN;
        UINT32 faces = 0;
    };
    Analysis analyze(const fs::path& file, Com<IDWriteFontFile>& font_file) {
        Analysis analysis;
        if (factory_.p == nullptr ||
            FAILED(factory_->CreateFontFileReference(file.c_str(), nullptr, &font_file.p)))
            return analysis;
        BOOL supported = FALSE;
        DWRITE_FONT_FILE_TYPE file_type = DWRITE_FONT_FILE_TYPE_UNKNOWN;
        UINT32 faces = 0;
        // Bitmap and vector faces cannot go into the atlas, which wants outlines.
        if (SUCCEEDED(font_file->Analyze(&supported, &file_type, &analysis.type, &faces)) &&
            supported && (analysis.type == DWRITE_FONT_FACE_TYPE_TRUETYPE ||
                          analysis.type == DWRITE_FONT_FACE_TYPE_TRUETYPE_COLLECTION ||
                          analysis.type == DWRITE_FONT_FACE_TYPE_CFF))
            analysis.faces = faces;
        return analysis;
    }

    Com<IDWriteFactory> factory_;
};

Coverage& coverage() {
    static Coverage instance;
    return instance;
}

std::size_t count_true(const std::vector<bool>& flags) {
    return static_cast<std::size_t>(std::count(flags.begin(), flags.end(), true));
}

}  // namespace

std::optional<fs::path> segoe_ui_font() {
    return installed_font(L"segoeui.ttf");
}

std::optional<fs::path> cyrillic_sans_font(std::u32string_view must_draw) {
    if (must_draw.empty())
        must_draw = U"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    // The sans faces every Windows has, then whatever else is installed: the first plain sans
    // face that draws all of must_draw; failing that the first face that does, whatever its
    // style; failing that the one that draws most of it. On a usual system the first file
    // settles it.
    static const wchar_t* const kPreferred[] = {L"arial.ttf", L"tahoma.ttf", L"verdana.ttf",
                                                L"calibri.ttf"};
    std::vector<fs::path> candidates;
    for (const wchar_t* name : kPreferred)
        if (auto file = installed_font(name)) candidates.push_back(std::move(*file));
    for (const fs::path& file : installed_font_files())
        if (std::find(candidates.begin(), candidates.end(), file) == candidates.end())
            candidates.push_back(file);

    std::optional<fs::path> first_complete;
    std::optional<fs::path> best;
    std::size_t best_count = 0;
    for (const fs::path& file : candidates) {
        const Coverage::Check check = coverage().check(file, 0, must_draw);
        if (check.drawn.empty()) continue;
        const std::size_t count = count_true(check.drawn);
        if (count == must_draw.size()) {
            if (check.plain_sans) return file;
            if (!first_complete) first_complete = file;
        }
        if (count > best_count) {
            best = file;
            best_count = count;
        }
    }
    if (first_complete) return first_complete;
    return best;
}

std::vector<FontFace> fallback_fonts_for(std::u32string_view missing) {
    std::vector<FontFace> faces;
    if (missing.empty()) return faces;
    // The faces the system itself falls back to come first, roughly by how often a product
    // name needs them; then every other installed face.
    static const struct {
        const wchar_t* file;
        UINT32 index;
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
    // Each face taken draws a character that the ones before it do not; done once all are.
    std::u32string left(missing);
    std::vector<std::pair<fs::path, UINT32>> tried;
    auto try_face = [&](const fs::path& file, UINT32 index) {
        if (std::find(tried.begin(), tried.end(), std::pair(file, index)) != tried.end())
            return;
        tried.emplace_back(file, index);
        const std::vector<bool> drawn = coverage().draws(file, index, left);
        if (count_true(drawn) == 0) return;
        std::u32string still;
        for (std::size_t i = 0; i < left.size(); ++i)
            if (!drawn[i]) still.push_back(left[i]);
        faces.push_back({file, static_cast<int>(index)});
        left = std::move(still);
    };
    for (const auto& face : kFallbacks) {
        if (left.empty()) return faces;
        if (auto file = installed_font(face.file)) try_face(*file, face.index);
    }
    for (const fs::path& file : installed_font_files()) {
        const UINT32 count = left.empty() ? 0 : coverage().faces(file);
        for (UINT32 i = 0; i < count && !left.empty(); ++i) try_face(file, i);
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
