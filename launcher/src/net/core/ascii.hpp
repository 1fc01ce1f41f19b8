#pragma once
// Letter case folded in ASCII alone, as protocols and Windows file names compare it: header
// names, units, device names, the store's own names. Never for text the user reads.

#include <string_view>

namespace zel_launcher::net {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool equals_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

constexpr bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equals_nocase(s.substr(0, prefix.size()), prefix);
}

constexpr bool ends_with_nocase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && equals_nocase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace zel_launcher::net
