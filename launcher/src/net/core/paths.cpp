#include "net/core/paths.hpp"

#include "net/core/ascii.hpp"

#include <array>
#include <vector>

#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Windows opens a device for these, in any letter case and with any extension ("nul.txt"),
// wherever the name stands in a path.
bool is_device_name(std::string_view part) {
    std::string_view stem = part.substr(0, part.find('.'));
    // "nul .txt" is the device too: blanks before the extension do not count.
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (equals_nocase(stem, device)) return true;
    if (stem.size() < 4) return false;
    const std::string_view head = stem.substr(0, 3);
    if (!equals_nocase(head, "com") && !equals_nocase(head, "lpt")) return false;
    const std::string_view number = stem.substr(3);
    if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
    // COM¹, COM², COM³ (and LPT alike) are devices as well.
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// One component of a name that Windows reads as exactly that file name in the folder: no
// colon (a drive or an alternate data stream), no device, and no dot or blank at its end,
// which Windows drops ("evil." would be "evil"). Applied on every system, so that one
// archive gives one tree everywhere.
bool is_plain_component(std::string_view part) {
    if (part.empty()) return false;
    if (part.find(':') != std::string_view::npos) return false;
    if (part.back() == '.' || part.back() == ' ') return false;
    return !is_device_name(part);
}

}  // namespace

std::optional<std::filesystem::path> confined_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (name.empty()) return std::nullopt;  // names nothing
    if (is_separator(name.front())) return std::nullopt;

    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == ".") {
            // repeated separators and "." steps stay where they are
        } else if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!is_plain_component(part)) {
            // Also on the way: "sub/c:x/../a" must not pass through another drive.
            return std::nullopt;
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    // Resolved lexically, so no folder named only on the way ("a" in "a/../b") is created.
    std::filesystem::path result;
    for (auto part : parts) result /= platform::path_from_utf8(part);
    return result;
}

bool is_plain_name(std::string_view name) {
    if (name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '\0' || is_separator(c)) return false;
    }
    return is_plain_component(name);
}

bool is_reserved_top_name(const std::filesystem::path& relative, std::string_view name) {
    if (relative.empty()) return false;
    return equals_nocase(platform::path_to_utf8(*relative.begin()), name);
}

}  // namespace zel_launcher::net
