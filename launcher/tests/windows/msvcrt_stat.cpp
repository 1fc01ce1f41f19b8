// The stat of msvcrt.dll, the C runtime of this build on a real Windows machine, refuses any
// path with a '?' in it, so an extended-length path ("\\?\C:\...") never exists for it. Wine's
// msvcrt has no such check. This suite's executable is linked with the runtime's stat wrapped
// (-Wl,--wrap=__imp__wstat64), which is what std::filesystem's queries call, so that the
// suite sees what a real machine would.

#include <sys/stat.h>

#include <cerrno>
#include <cwchar>

extern "C" {

using StatFunction = int (*)(const wchar_t*, struct _stat64*);
extern StatFunction __real___imp__wstat64;  // NOLINT(bugprone-reserved-identifier)

static int refusing_stat(const wchar_t* path, struct _stat64* status) {
    if (path && std::wcschr(path, L'?')) {
        errno = ENOENT;
        return -1;
    }
    return __real___imp__wstat64(path, status);
}

StatFunction __wrap___imp__wstat64 = refusing_stat;  // NOLINT(bugprone-reserved-identifier)

}  // extern "C"
