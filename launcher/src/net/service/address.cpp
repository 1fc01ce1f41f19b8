#include "net/service/address.hpp"

#include "net/core/ascii.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "net/service/http.hpp"

namespace zel_launcher::net {

namespace {

// What a header value may hold: TAB, visible ASCII, blank and any byte from 0x80 up.
bool valid_header_value(std::string_view s) {
    return std::ranges::all_of(s, [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

// Percent-encodes what may not stand raw in a path or query (blanks, quotes, angle brackets,
// non-ASCII bytes), as browsers do, so a product name with a blank still makes an address.
// The scheme and authority are left alone: a host cannot be repaired this way.
std::string encode_address(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    const auto rest = url.find_first_of("/?#", scheme_end + 3);
    if (rest == std::string::npos) return url;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = url.substr(0, rest);
    bool in_path = true;
    for (std::size_t i = rest; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (c == '?' || c == '#') in_path = false;
        const bool encode = c == ' ' || c == '"' || c == '<' || c == '>' || c >= 0x80 ||
                            (in_path && (c == '`' || c == '{' || c == '}'));
        if (encode) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// An absolute http or https address with a host, as curl itself will read it.
bool valid_address(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = false;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            const std::string_view sv(scheme);
            ok = (sv == "http" || sv == "https") && host[0] != '\0';
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(u);
    return ok;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

std::optional<Hop> resolve(const std::string& current, const std::string& location) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, current.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, location.c_str(),
                     CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    Hop out;
    auto part = [&](CURLUPart which, std::string& into, unsigned flags) {
        char* text = nullptr;
        const bool ok = curl_url_get(u.get(), which, &text, flags) == CURLUE_OK;
        if (ok) into = text;
        curl_free(text);
        return ok;
    };
    if (!part(CURLUPART_URL, out.url, 0) || !part(CURLUPART_SCHEME, out.origin.scheme, 0) ||
        !part(CURLUPART_HOST, out.origin.host, 0) ||
        !part(CURLUPART_PORT, out.origin.port, CURLU_DEFAULT_PORT))
        return std::nullopt;
    for (char& c : out.origin.host) c = ascii_lower(c);
    return out;
}

std::expected<std::string, HttpError> request_address(const Request& request) {
    std::string url = encode_address(request.url);
    if (!valid_address(url)) return std::unexpected(HttpError{HttpFailure::Builder, {}});
    if (request.bearer_token && !valid_header_value(*request.bearer_token))
        return std::unexpected(HttpError{HttpFailure::Builder, {}});
    for (const std::string& line : request.headers)
        if (!valid_header_value(line)) return std::unexpected(HttpError{HttpFailure::Builder, {}});
    return url;
}

}  // namespace zel_launcher::net
