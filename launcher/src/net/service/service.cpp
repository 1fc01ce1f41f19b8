#include "net/service/service.hpp"

#include "net/core/texts.hpp"
#include "net/service/outcome.hpp"
#include "net/service/wire.hpp"

namespace zel_launcher::net {

namespace {

// A body that is not the expected JSON.
std::unexpected<Error> response_error() {
    return fail(ErrorKind::response,
                std::string(text::kResponse) + HttpError{HttpFailure::Decode, {}}.describe());
}

std::unexpected<Error> transfer_error(const HttpError& error) {
    return std::unexpected(error_of(error, text::kNetwork, text::kResponse));
}

// Every byte but the unreserved characters as %XX.
std::string percent_encoded(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace

std::string download_url(std::string_view slug, std::string_view version) {
    return base() + "/api/v1/products/" + percent_encoded(slug) +
           "/download?version=" + percent_encoded(version);
}

Result<Saved> login(const Client& client, const std::string& email, const std::string& password,
                    std::stop_token stop) {
    Request request;
    request.stop = std::move(stop);
    request.method = "POST";
    request.url = base() + "/api/v1/auth/login";
    request.json_body = encode_login(email, password);
    auto response = send(client, request);
    if (!response) return transfer_error(response.error());
    if (!is_success(response->status)) return fail(ErrorKind::http_status, text::kWrongCredentials);
    const LoginReply reply = parse_login_reply(response->body);
    if (!reply.json) return response_error();
    if (!reply.token) return fail(ErrorKind::response, text::kNoToken);
    return Saved{*reply.token, email};
}

Result<std::vector<Entitlement>> entitlements(const Client& client, const std::string& token,
                                              std::stop_token stop) {
    Request request;
    request.stop = std::move(stop);
    request.url = base() + "/api/v1/entitlements";
    request.bearer_token = token;
    auto response = send(client, request);
    if (!response) return transfer_error(response.error());
    if (response->status == 401) return fail(ErrorKind::session_expired, text::kUnauthorized);
    if (!is_success(response->status))
        return fail(ErrorKind::http_status,
                    std::string(text::kServerError) + status_line(response->status));
    auto products = parse_product_list(response->body);
    if (!products) return response_error();
    return std::move(*products);
}

}  // namespace zel_launcher::net
