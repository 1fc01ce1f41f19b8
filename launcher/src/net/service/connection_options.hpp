#pragma once
// The options of a transfer's handle that say how it reaches the server: the proxy and TLS.

#include <curl/curl.h>

#include <string>

namespace zel_launcher::net {

// The proxy of the system's settings (Windows) for this request, unless a variable names one.
// A proxy that asks who is there gets the user's own Windows sign-in through the system
// (Negotiate or NTLM with empty credentials); no password is ever stored by us. curl still
// applies no_proxy to it.
void use_system_proxy(CURL* e, const std::string& url);

// Certificates are checked as always, and so is revocation; only a revocation status that
// cannot be fetched (a filtered network, a proxy that inspects TLS, a captive portal) does not
// fail the request, as in the browsers. A revoked, expired or misnamed certificate still does.
// (Schannel; the OpenSSL build checks no revocation.)
void use_tls_options(CURL* e);

}  // namespace zel_launcher::net
