#pragma once
// How a fallible operation fails: a kind that code decides on, and one line of text for the
// user, shown unchanged. Code never looks into the text.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace zel_launcher::net {

enum class ErrorKind {
    other,
    session_expired,  // the service no longer accepts the session token
    http_status,      // a status outside 200-299
    network,          // no response: not sent, not connected, no head in time
    response,         // a body that broke off, ran out of time or is not what was expected
    integrity,        // the build is not the one the service announced
    io,               // the file system
    archive,          // the build archive
    out_of_memory,
    unsafe_value,  // a value from the service that names no place of ours
    missing,       // no build, or no executable in it
    start,         // the product could not be started
    cancelled,     // stopped because the program is ending
};

struct Error {
    ErrorKind kind = ErrorKind::other;
    std::string text;

    Error() = default;
    Error(ErrorKind k, std::string t) : kind(k), text(std::move(t)) {}

    bool operator==(const Error&) const = default;
};

// A value or an Error.
template <class T>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
    return std::unexpected(Error(kind, std::move(text)));
}

// "Out of memory" after the prefix of the step that ran out.
[[nodiscard]] inline std::unexpected<Error> out_of_memory(std::string_view prefix) {
    return fail(ErrorKind::out_of_memory, std::string(prefix) + "Out of memory");
}

namespace text {
// Prefixes of the archive's and the file system's failures; the detail follows.
inline constexpr const char* kFs = "fs: ";
inline constexpr const char* kZip = "zip: ";
}  // namespace text

// A failure of the file system as the user reads it: "fs: " and the system's text.
[[nodiscard]] inline Error fs_error(std::string_view system_text) {
    return Error(ErrorKind::io, text::kFs + std::string(system_text));
}
[[nodiscard]] inline std::unexpected<Error> fs_failure(std::string_view system_text) {
    return std::unexpected(fs_error(system_text));
}

}  // namespace zel_launcher::net
