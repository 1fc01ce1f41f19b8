// Windows: access lists that admit the current user alone.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "platform/platform.hpp"
#include "platform/windows_detail.hpp"

namespace zel_launcher::platform {

namespace fs = std::filesystem;
using namespace detail;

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

}  // namespace

void create_private_folders(const fs::path& folder) {
    // Only the folder itself is private. Missing folders above it (%APPDATA%\zel\zel) take what
    // the profile gives, as the products folder beside it must: a private entry there would be
    // inherited by every installed product, and a service of the product's running as SYSTEM
    // would then find its files closed to it.
    if (folder.empty() || file_status(folder).kind == FileKind::folder) return;
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) (void)create_folders(parent);
    OwnerOnly security(true);
    CreateDirectoryW(folder.c_str(), security.get());
}

bool replace_private_file(const fs::path& path, std::string_view text) {
    fs::path temp = path;
    temp += L".tmp";
    // A fresh file, so that it gets the access list below (an existing one would keep its own).
    (void)remove_file(temp);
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
    if (!ok) (void)remove_file(temp);
    return ok;
}

namespace {

// Whether every entry of path's access list allows, and only the user or the system; entries
// inherited from the folders above count as well unless own_only.
bool user_alone(const fs::path& path, bool own_only) {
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
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (own_only && (header->AceFlags & INHERITED_ACE))) {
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

}  // namespace

bool owner_only(const fs::path& path) {
    return user_alone(path, true);
}

bool admits_only_user(const fs::path& path) {
    return user_alone(path, false);
}

}  // namespace zel_launcher::platform
