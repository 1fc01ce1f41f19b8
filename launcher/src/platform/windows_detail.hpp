#pragma once
// What the Windows files of the platform layer share; not part of its interface.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shlobj.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zel_launcher::platform::detail {

// The one conversion between UTF-16 and UTF-8 text. narrow turns a lone surrogate into U+FFFD;
// narrow_strict gives nullopt for text that is not valid Unicode.
std::string narrow(std::wstring_view wide);
std::optional<std::string> narrow_strict(std::wstring_view wide);
std::wstring widen(std::string_view utf8);

// A known folder of the current user or the system; nullopt when the system has none (or, with
// KF_FLAG_CREATE, cannot make it).
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id,
                                                  DWORD flags = KF_FLAG_DEFAULT);

// The extended-length form of an absolute path ("\\?\C:\...", "\\?\UNC\server\..."), which
// the file functions take beyond MAX_PATH whatever the system's long-path switch says. The
// path must be complete and clean: the system resolves no "." or ".." and no "/" in it.
// Others are given back as they are.
std::filesystem::path extended_path(const std::filesystem::path& path);
// The path without that prefix where what remains is shorter than `limit` characters (the
// programs and calls that take no extended form), else as it is.
std::filesystem::path plain_path(const std::filesystem::path& path, std::size_t limit = MAX_PATH);

// One argument quoted for a command line that CommandLineToArgvW splits.
std::wstring quote_argument(const std::wstring& arg);

// The most one write call is given.
constexpr std::size_t kWriteMax = std::size_t{1} << 30;

// Writes n bytes in pieces of at most `piece`; false with the system's error on failure.
bool write_all(HANDLE file, const std::uint8_t* p, std::size_t n, std::size_t piece,
               const std::function<void(std::size_t)>& written, DWORD& error);

// Whether an error says that another program has the file open or locked right now. A virus
// scanner opens every new file to look into it and holds it for a moment, so a rename, removal
// or start that meets one of these soon succeeds.
bool held_by_another(DWORD error);

// How long an operation that meets a held file keeps trying: pauses from the first, doubling up
// to the longest, until the next pause would pass the total.
constexpr DWORD kHeldFirstPauseMs = 10;
constexpr DWORD kHeldLongestPauseMs = 250;
constexpr DWORD kHeldTotalMs = 2000;

// The time above for one operation, or shared by a run of them (a tree's removal), counted
// from the object's start: files that stay held cost it once, not once each.
class HeldRetry {
  public:
    // Runs attempt, which gives 0 when done and the system's error otherwise, again while
    // that error is one that `held` accepts and the time allows; the last result.
    DWORD run(const std::function<DWORD()>& attempt,
              const std::function<bool(DWORD)>& held = held_by_another);

  private:
    ULONGLONG start_ = GetTickCount64();
};

// One operation, with the time of its own.
inline DWORD retry_while_held(const std::function<DWORD()>& attempt,
                              const std::function<bool(DWORD)>& held = held_by_another) {
    return HeldRetry().run(attempt, held);
}

// Moves from over to; 0 when done, else the system's error. Tried again while held.
DWORD move_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                     DWORD flags);

// The path made complete and clean by the system (GetFullPathNameW: "." and ".." resolved, "/"
// turned into "\"), in the extended-length form; the path as it is when the system cannot.
std::filesystem::path extended_full_path(const std::filesystem::path& path);

}  // namespace zel_launcher::platform::detail
