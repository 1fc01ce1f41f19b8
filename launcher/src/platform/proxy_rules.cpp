// The rules of the Windows proxy settings (see proxy_rules.hpp).

#include "platform/proxy_rules.hpp"

#include <charconv>
#include <vector>

namespace zel_launcher::platform::proxy_rules {

namespace {

// Only A to Z change, so the result does not depend on the locale and bytes of non-ASCII text pass
// through as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Returns a view into the given text, valid only as long as that text is; blank text gives an
// empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The list's entries, split at any of the separators, blanks trimmed, empty ones left out.
std::vector<std::string_view> entries(std::string_view list, std::string_view separators) {
    std::vector<std::string_view> out;
    while (!list.empty()) {
        // Without a separator end is npos and substr takes the whole rest. The loop must then
        // break: end + 1 would wrap to 0, remove nothing and run for ever.
        const auto end = list.find_first_of(separators);
        const std::string_view entry = trim(list.substr(0, end));
        if (!entry.empty()) out.push_back(entry);
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return out;
}

// Shell-style match with '*' for any run of characters; text and pattern in lower case.
bool matches(std::string_view text, std::string_view pattern) {
    // star is the place of the latest '*' in the pattern, resume the text position up to which it
    // has swallowed. On a mismatch the star takes one character more and matching restarts behind
    // it. With "aab" and "*ab", the first 'a' matches, 'b' fails against the second 'a', resume
    // moves to 1, and "ab" then matches to the end.
    std::size_t t = 0, p = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Compares plain text, so the host must come as parse_address leaves it: in lower case and without
// brackets.
bool loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.") ||
           host.ends_with(".localhost");
}

}  // namespace

std::optional<Address> parse_address(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    Address address;
    address.scheme = lower(url.substr(0, colon));
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        address.host = lower(authority.substr(1, close - 1));
        const std::string_view rest = authority.substr(close + 1);
        if (rest.starts_with(':')) port = rest.substr(1);
    } else {
        const auto sep = authority.rfind(':');
        address.host = lower(authority.substr(0, sep));
        if (sep != std::string_view::npos) port = authority.substr(sep + 1);
    }
    if (address.host.empty()) return std::nullopt;
    if (port.empty()) {
        address.port = address.scheme == "https" ? 443 : 80;
    } else {
        const auto [end, error] =
            std::from_chars(port.data(), port.data() + port.size(), address.port);
        if (error != std::errc() || end != port.data() + port.size()) return std::nullopt;
    }
    return address;
}

std::string proxy_for(std::string_view list, std::string_view scheme) {
    std::string any, socks;
    for (std::string_view entry : entries(list, "; \t")) {
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) {
            // The first bare entry is kept, but the search goes on, since a later entry for the
            // scheme itself replaces it.
            if (any.empty()) any = std::string(entry);
            continue;
        }
        const std::string name = lower(trim(entry.substr(0, equals)));
        const std::string_view value = trim(entry.substr(equals + 1));
        if (value.empty()) continue;
        if (name == scheme) {
            any = std::string(value);
            break;
        }
        if (name == "socks" && socks.empty()) socks = "socks4://" + std::string(value);
    }
    // A SOCKS entry counts only when neither a bare entry nor one for the scheme was found.
    if (any.empty()) return socks;
    // A bare "host:port" is an HTTP proxy, whatever the address it carries.
    if (any.find("://") == std::string::npos) any = "http://" + any;
    return any;
}

bool bypassed(std::string_view list, const Address& address) {
    const std::string port = std::to_string(address.port);
    bool keep_loopback = false;
    for (std::string_view raw : entries(list, "; \t")) {
        std::string entry = lower(raw);
        if (entry == "<-loopback>") {
            keep_loopback = true;
            continue;
        }
        if (entry == "<local>") {
            if (address.host.find('.') == std::string::npos &&
                address.host.find(':') == std::string::npos)
                return true;
            continue;
        }
        // An entry may name the scheme, and a port.
        if (const auto sep = entry.find("://"); sep != std::string::npos) {
            if (entry.substr(0, sep) != address.scheme) continue;
            entry.erase(0, sep + 3);
        }
        std::string host_pattern = entry;
        if (entry.starts_with('[')) {
            const auto close = entry.find(']');
            host_pattern =
                entry.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            if (close != std::string::npos && entry.size() > close + 2 && entry[close + 1] == ':' &&
                !matches(port, entry.substr(close + 2)))
                continue;
        } else if (const auto colon = entry.rfind(':');
                   colon != std::string::npos && entry.find(':') == colon) {
            host_pattern = entry.substr(0, colon);
            if (!matches(port, entry.substr(colon + 1))) continue;
        }
        if (matches(address.host, host_pattern)) return true;
    }
    return !keep_loopback && loopback(address.host);
}

}  // namespace zel_launcher::platform::proxy_rules
