// HTTPS end to end through the launcher's client, on a real TLS server on loopback with a
// certificate authority that the test alone trusts: a valid certificate works although its
// revocation list cannot be reached; an untrusted, an expired one and one for another name are
// refused (not under wine, whose Schannel checks no server certificate).
// Linux: the client is pointed at the authority through the tests' own setting. Windows
// (under wine): the authority goes into the user's root store, which Schannel asks, as on a
// machine whose administrator installed a company authority.

#include "net/service/http.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

#include <string>

#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace net = zel_launcher::net;
namespace platform = zel_launcher::platform;

namespace {

net::Request get(std::string url) {
    net::Request request;
    request.url = std::move(url);
    return request;
}

const std::string kFixtures = ZEL_FIXTURES_DIR;
const std::string kTls = kFixtures + "/tls/";
const std::string kForwarder = kFixtures + "/../support/tls_forwarder.py";

#ifdef _WIN32
bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

// Trusts the tests' authority while it lives.
class TrustTestAuthority {
  public:
    TrustTestAuthority() {
#ifdef _WIN32
        const std::string pem = zel_test::read_file(zel_test::path_of(kTls + "ca.pem"));
        DWORD size = 0;
        if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            return;
        std::string der(size, '\0');
        CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                             reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
        store_ =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (store_ == nullptr) return;
        trusted_ = CertAddEncodedCertificateToStore(
                       store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
                       CERT_STORE_ADD_REPLACE_EXISTING, &added_) != FALSE;
#else
        platform::set_test_certificate_authority(zel_test::path_of(kTls + "ca.pem"));
        trusted_ = true;
#endif
    }
    ~TrustTestAuthority() {
#ifdef _WIN32
        if (added_ != nullptr) CertDeleteCertificateFromStore(added_);  // frees it too
        if (store_ != nullptr) CertCloseStore(store_, 0);
#else
        platform::set_test_certificate_authority(std::nullopt);
#endif
    }
    TrustTestAuthority(const TrustTestAuthority&) = delete;
    TrustTestAuthority& operator=(const TrustTestAuthority&) = delete;
    bool trusted() const {
        return trusted_;
    }

  private:
    bool trusted_ = false;
#ifdef _WIN32
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT added_ = nullptr;
#endif
};

// TLS in front of a plain server of the test, with the named certificate of the fixtures.
class TlsServer {
  public:
    TlsServer(const zel_test::LoopbackServer& backend, const std::string& certificate)
        : forwarder_({"/usr/bin/python3", kForwarder, kTls + certificate, kTls + "server.key",
                      std::to_string(backend.port())}) {}
    // "https://localhost:<port>"
    const std::string& base() const { return forwarder_.first_line(); }

  private:
    zel_test::BackgroundProcess forwarder_;
};

}  // namespace

TEST(Https, AValidCertificateWorksThoughItsRevocationStatusCannotBeFetched) {
#ifdef _WIN32
    if (!under_wine())
        GTEST_SKIP() << "adds to the user's root store: only in a wine prefix of the tests";
#endif
    zel_test::LoopbackServer backend([](httplib::Server& s) {
        s.Get("/hello", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("привет через TLS", "text/plain");
        });
    });
    TrustTestAuthority trust;
    ASSERT_TRUE(trust.trusted());
    const net::Client client = net::client_with_timeout(std::chrono::seconds(30));

    // The certificate names a revocation list at 127.0.0.1:9, where nothing answers.
    TlsServer good(backend, "server.pem");
    ASSERT_TRUE(good.base().starts_with("https://localhost:")) << good.base();
    auto response = net::send(client, get(good.base() + "/hello"));
    ASSERT_TRUE(response) << response.error().describe();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "привет через TLS");
}

TEST(Https, CertificatesThatDoNotHoldAreRefused) {
#ifdef _WIN32
    // wine's Schannel hands the certificate on unchecked: these cases hold on Windows itself.
    if (under_wine()) GTEST_SKIP() << "wine's Schannel checks no server certificate";
#endif
    zel_test::LoopbackServer backend([](httplib::Server& s) {
        s.Get("/hello", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("hello", "text/plain");
        });
    });
    const net::Client client = net::client_with_timeout(std::chrono::seconds(30));
    TlsServer good(backend, "server.pem");
    {
        // Without the tests' authority the certificate has no trusted issuer.
        auto response = net::send(client, get(good.base() + "/hello"));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, net::HttpFailure::Send);
    }
    TrustTestAuthority trust;
    ASSERT_TRUE(trust.trusted());
    // With it: a certificate that has expired, one for another name, and the valid one
    // reached by an address it was not made for (127.0.0.1 is not "localhost").
    TlsServer expired(backend, "expired.pem");
    TlsServer other(backend, "other-name.pem");
    const std::string by_address =
        "https://127.0.0.1:" + good.base().substr(good.base().rfind(':') + 1);
    for (const std::string& base : {expired.base(), other.base(), by_address}) {
        auto refused = net::send(client, get(base + "/hello"));
        ASSERT_FALSE(refused) << base;
        EXPECT_EQ(refused.error().kind, net::HttpFailure::Send) << base;
    }
}
