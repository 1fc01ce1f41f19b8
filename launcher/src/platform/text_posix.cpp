// Linux: the command line, output, the environment and the system's error messages.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.hpp"

namespace zel_launcher::platform {

namespace fs = std::filesystem;

// The path is not used: these system messages have no place for a subject.
std::string os_error_text(int code, const fs::path&) {
    char buf[256];
    // GNU strerror_r returns the message, possibly not in buf.
    const char* msg = ::strerror_r(code, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

// The program's own name stays in as the first element.
std::vector<std::string> command_line(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void attach_console() {}

fs::path path_from_utf8(std::string_view utf8) {
    return fs::path(std::string(utf8));
}

// Flushed at once, so the text does not wait in the stream's buffer.
void write_output(std::FILE* stream, std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

std::string path_to_utf8(const fs::path& path) {
    return path.string();
}

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        // The range allowed for the second byte, narrowed below for the lead bytes that could
        // start an overlong form, a surrogate or a value too large. ED A0 80 would be U+D800: ED
        // sets hi to 0x9F, and A0 lies above it.
        unsigned char lo = 0x80, hi = 0xBF;
        // C0 and C1 are left out, as they could only start overlong forms.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid; this also keeps the reads below in
        // bounds.
        if (n - i < len) return false;
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        if (c1 < lo || c1 > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            const auto ck = static_cast<unsigned char>(s[i + k]);
            if (ck < 0x80 || ck > 0xBF) return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

std::optional<std::string> environment_utf8(const char* name) {
    const char* value = std::getenv(name);
    // Unset and not valid UTF-8 look the same to the caller; a variable set to nothing gives an
    // empty string.
    if (value == nullptr || !valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

void show_error_box(std::string_view, std::string_view) {}

}  // namespace zel_launcher::platform
