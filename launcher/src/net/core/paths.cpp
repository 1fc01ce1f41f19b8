#include "net/core/paths.hpp"

#include <vector>

#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "C:" and the like: a drive on Windows, where builds are meant to run.
bool has_drive_prefix(std::string_view name) {
    if (name.size() < 2 || name[1] != ':') return false;
    char c = name[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::optional<std::filesystem::path> confined_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (name.empty()) return std::nullopt;  // names nothing
    if (is_separator(name.front()) || has_drive_prefix(name)) return std::nullopt;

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
    if (name.empty() || name == "." || name == "..") return false;
    if (has_drive_prefix(name)) return false;
    for (char c : name) {
        if (c == '\0' || is_separator(c)) return false;
    }
    return true;
}

}  // namespace zel_launcher::net
