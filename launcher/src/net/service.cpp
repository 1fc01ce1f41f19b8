/*
 * Turns sign-in and the product list into one request each, giving back either records or an error
 * text. Both check in the same order: transport failure, then status, then body, so a body is
 * parsed only after a success status. Nothing is kept between calls; the token is handed in by the
 * caller.
 */
#include "net/service.hpp"

#include "net/texts.hpp"
#include "net/wire.hpp"

namespace zel_launcher::net {

namespace {

// A body that is not the expected JSON.
std::string response_error() {
    return std::string(text::kResponse) + HttpError{HttpFailure::Decode, {}}.describe();
}

// Failures before the response head are the network's; a body that broke off or ran out of
// time is the response's, each with its own description.
std::string network_error(const HttpError& error) {
    if (error.kind == HttpFailure::Body || error.kind == HttpFailure::Decode)
        return std::string(text::kResponse) + error.describe();
    return std::string(text::kNetwork) + error.describe();
}

}  // namespace

Result<Saved> login(const Client& client, const std::string& email, const std::string& password) {
    Request request;
    request.method = "POST";
    request.url = base() + "/api/v1/auth/login";
    request.json_body = encode_login(email, password);
    auto response = send(client, request);
    if (!response) return std::unexpected(network_error(response.error()));
    if (!is_success(response->status)) return std::unexpected(std::string(text::kWrongCredentials));
    const LoginReply reply = parse_login_reply(response->body);
    // Told apart from JSON that lacks a token, which the next check catches; past both, the token
    // can be dereferenced.
    if (!reply.json) return std::unexpected(response_error());
    if (!reply.token) return std::unexpected(std::string(text::kNoToken));
    return Saved{*reply.token, email};
}

Result<std::vector<Entitlement>> entitlements(const Client& client, const std::string& token) {
    Request request;
    request.url = base() + "/api/v1/entitlements";
    request.bearer_token = token;
    auto response = send(client, request);
    if (!response) return std::unexpected(network_error(response.error()));
    // Must come before the general status check: 401 is no success either and would end up as a
    // server error.
    if (response->status == 401) return std::unexpected(std::string(text::kUnauthorized));
    if (!is_success(response->status))
        return std::unexpected(std::string(text::kServerError) + status_line(response->status));
    auto products = parse_product_list(response->body);
    if (!products) return std::unexpected(response_error());
    // Moves the list out of its local wrapper instead of copying it.
    return std::move(*products);
}

}  // namespace zel_launcher::net
