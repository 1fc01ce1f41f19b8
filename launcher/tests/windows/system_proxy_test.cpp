// The proxy of the user's system settings, chosen again for every address a request is
// redirected to: a redirect to a host that the settings send another way than the first goes
// that way. Under wine only, whose prefix is the tests' own: the settings are the user's.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/service/http.hpp"
#include "net/service/proxied_redirects.hpp"
#include "support/test_support.hpp"

namespace {

namespace net = zel_launcher::net;
using namespace std::chrono_literals;

bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

const wchar_t kConnections[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// A fixed proxy with its exceptions in the current user's settings while this lives, written as
// the system's settings page writes them (the connection record that WinHTTP reads); the record
// before it comes back at the end.
class SystemProxy {
  public:
    SystemProxy(const std::string& proxy, const std::string& bypass) {
        // Flags: 1 direct, 2 a fixed proxy; then the proxy, the exceptions and no script.
        auto put = [&](std::uint32_t value) {
            for (int i = 0; i < 4; ++i) record_.push_back(static_cast<BYTE>(value >> (8 * i)));
        };
        put(0x46);
        put(1);
        put(3);
        for (const std::string& text : {proxy, bypass, std::string()}) {
            put(static_cast<std::uint32_t>(text.size()));
            record_.insert(record_.end(), text.begin(), text.end());
        }
        record_.resize(record_.size() + 32);
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                            nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot open the user's connection settings");
        DWORD size = 0;
        if (RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            previous_.emplace(size);
            if (RegQueryValueExW(key_, kValue, nullptr, nullptr, previous_->data(), &size) !=
                ERROR_SUCCESS)
                previous_.reset();
        }
        if (RegSetValueExW(key_, kValue, 0, REG_BINARY, record_.data(),
                           static_cast<DWORD>(record_.size())) != ERROR_SUCCESS)
            throw std::runtime_error("cannot set the user's proxy");
    }
    ~SystemProxy() {
        if (previous_)
            RegSetValueExW(key_, kValue, 0, REG_BINARY, previous_->data(),
                           static_cast<DWORD>(previous_->size()));
        else
            RegDeleteValueW(key_, kValue);
        RegCloseKey(key_);
    }
    SystemProxy(const SystemProxy&) = delete;
    SystemProxy& operator=(const SystemProxy&) = delete;

  private:
    static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";
    std::vector<BYTE> record_;
    std::optional<std::vector<BYTE>> previous_;
    HKEY key_ = nullptr;
};

TEST(SystemProxy, IsChosenForEachAddressOfARedirect) {
    if (!under_wine()) GTEST_SKIP() << "changes the user's proxy settings: under wine only";
    zel_test::ProxiedRedirects redirects;
    // No variable speaks for the settings; loopback goes direct, as the system's exceptions
    // have it by default.
    zel_test::ScopedEnv http_proxy("http_proxy", std::nullopt);
    zel_test::ScopedEnv all_proxy("all_proxy", std::nullopt);
    zel_test::ScopedEnv all_proxy_upper("ALL_PROXY", std::nullopt);
    SystemProxy settings("127.0.0.1:" + std::to_string(redirects.proxy_port()), "*.example");
    redirects.expect_each_address_its_own_way(net::client_with_timeout(10s));
}

}  // namespace
