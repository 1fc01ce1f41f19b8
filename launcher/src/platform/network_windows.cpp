// Windows: the proxy of the current user's system settings, as WinHTTP reads them: a fixed
// proxy with its exceptions, an automatic configuration script, or automatic detection.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <mutex>

#include "platform/platform.hpp"
#include "platform/proxy_rules.hpp"
#include "platform/windows_detail.hpp"

namespace zel_launcher::platform {

using namespace detail;

namespace {

struct Settings {
    bool auto_detect = false;
    std::wstring script;  // the automatic configuration script's address
    std::wstring proxy;
    std::wstring bypass;
};

// Takes over a string that WinHTTP allocated.
std::wstring take(LPWSTR text) {
    if (text == nullptr) return {};
    std::wstring out(text);
    GlobalFree(text);
    return out;
}

Settings user_settings() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG raw{};
    Settings settings;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&raw)) return settings;  // none: direct
    settings.auto_detect = raw.fAutoDetect != FALSE;
    settings.script = take(raw.lpszAutoConfigUrl);
    settings.proxy = take(raw.lpszProxy);
    settings.bypass = take(raw.lpszProxyBypass);
    return settings;
}

// The automatic part (detection and scripts) costs a network round or more; a failed one is not
// tried again for a while, so that requests on a network without it do not each wait for it.
constexpr auto kRetryFailedAuto = std::chrono::minutes(5);

struct Auto {
    std::mutex mutex;
    HINTERNET session = nullptr;
    bool failed = false;
    std::wstring failed_for;  // the script address (or none) that failed
    std::chrono::steady_clock::time_point failed_at;
};

Auto& auto_state() {
    static Auto state;
    return state;
}

struct Answer {
    std::string proxy;  // "" for a direct connection
};

// The answer of detection or the script, nullopt when they give none.
std::optional<Answer> ask_automatic(const Settings& settings, const std::string& url,
                                    const proxy_rules::Address& address) {
    Auto& state = auto_state();
    std::lock_guard lock(state.mutex);
    const auto now = std::chrono::steady_clock::now();
    if (state.failed && state.failed_for == settings.script &&
        now - state.failed_at < kRetryFailedAuto)
        return std::nullopt;
    if (state.session == nullptr) {
        state.session = WinHttpOpen(L"zel-launcher", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (state.session == nullptr) return std::nullopt;
        // Fetching the script must not hold a request up for long.
        WinHttpSetTimeouts(state.session, 5000, 5000, 5000, 5000);
    }
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (settings.auto_detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!settings.script.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = settings.script.c_str();
    }
    // A script behind the company's sign-in gets the user's own Windows credentials.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring wide_url = widen(url);
    if (!WinHttpGetProxyForUrl(state.session, wide_url.c_str(), &options, &info)) {
        state.failed = true;
        state.failed_for = settings.script;
        state.failed_at = now;
        return std::nullopt;
    }
    state.failed = false;
    const std::string list = narrow(take(info.lpszProxy));
    const std::string bypass = narrow(take(info.lpszProxyBypass));
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY ||
        proxy_rules::bypassed(bypass, address))
        return Answer{};
    return Answer{proxy_rules::proxy_for(list, address.scheme)};
}

}  // namespace

std::optional<std::string> system_proxy(const std::string& url) {
    const auto address = proxy_rules::parse_address(url);
    if (!address) return std::string();
    const Settings settings = user_settings();
    if (settings.auto_detect || !settings.script.empty())
        if (auto answer = ask_automatic(settings, url, *address)) return std::move(answer->proxy);
    // The fixed proxy, also where the automatic part gave nothing (as the system does).
    if (settings.proxy.empty() || proxy_rules::bypassed(narrow(settings.bypass), *address))
        return std::string();
    return proxy_rules::proxy_for(narrow(settings.proxy), address->scheme);
}

bool has_system_proxy_settings() {
    return true;
}

}  // namespace zel_launcher::platform
