#include "net/service/connection_options.hpp"

#include "net/core/ascii.hpp"

#include <string_view>

#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace {

// Where a proxy variable for the address's scheme is set (http_proxy; https_proxy or
// HTTPS_PROXY; all_proxy or ALL_PROXY), curl reads it itself, and it wins over the system's
// settings.
bool proxy_variable_set(std::string_view url) {
    auto set = [](const char* name) {
        const auto value = platform::environment_utf8(name);
        return value && !value->empty();
    };
    if (starts_with_nocase(url, "https:")) {
        if (set("https_proxy") || set("HTTPS_PROXY")) return true;
    } else if (set("http_proxy")) {
        return true;
    }
    return set("all_proxy") || set("ALL_PROXY");
}

}  // namespace

void use_system_proxy(CURL* e, const std::string& url) {
    // What an earlier address of the same transfer chose goes first.
    curl_easy_setopt(e, CURLOPT_PROXY, nullptr);
    curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(e, CURLOPT_PROXYUSERPWD, nullptr);
    if (proxy_variable_set(url)) return;
    const auto proxy = platform::system_proxy(url);
    if (!proxy) return;
    curl_easy_setopt(e, CURLOPT_PROXY, proxy->c_str());  // "" goes direct
    static const bool system_sign_in =
        (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_SSPI) != 0;
    if (!proxy->empty() && system_sign_in) {
        curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE | CURLAUTH_NTLM);
        curl_easy_setopt(e, CURLOPT_PROXYUSERPWD, ":");
    }
}

void use_tls_options(CURL* e) {
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_OPTIONS,
                     static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    // Only the tests set one: their own certificate authority, trusted by them alone.
    if (const auto authority = platform::test_certificate_authority())
        curl_easy_setopt(e, CURLOPT_CAINFO, platform::path_to_utf8(*authority).c_str());
}

}  // namespace zel_launcher::net
