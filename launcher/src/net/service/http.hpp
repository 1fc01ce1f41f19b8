#pragma once
// Sending a request: the settings every request shares (Client) and the request conventions
// every operation follows. libcurl stays behind this header.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/service/status.hpp"

namespace zel_launcher::net {

struct RequestSettings;

// What every request of the launcher shares: for now its time limit. There is no connection or
// transfer handle in it: each request makes its own (libcurl's easy handle), which is what makes
// a Client safe to copy and to use from several threads at once.
class Client {
  public:
    explicit Client(std::shared_ptr<const RequestSettings> state) : state_(std::move(state)) {}
    const RequestSettings& state() const { return *state_; }

  private:
    std::shared_ptr<const RequestSettings> state_;
};

// The client with the one-hour request limit. Stops the program ("http client ...") when the
// client cannot be built.
Client client();
// Same client with another time limit; tests use a short one.
Client client_with_timeout(std::chrono::milliseconds limit);
// The time limit of one request of this client.
std::chrono::milliseconds time_limit(const Client& client);

// The service base address: ZEL_BASE when set and valid UTF-8, otherwise the built-in default.
std::string base();

// Cancelled: the caller asked the request to stop (the program is ending).
enum class HttpFailure { Builder, Send, Redirect, Body, Decode, Cancelled };

struct HttpError {
    HttpFailure kind;
    std::string url;  // empty when the failure concerns no known address
    // "error sending request for url (http://...)" and the like.
    std::string describe() const;
    // The response head had arrived: the body broke off or ran out of time.
    bool after_head() const { return kind == HttpFailure::Body || kind == HttpFailure::Decode; }
};

struct Request {
    const char* method = "GET";
    std::string url;
    std::optional<std::string> bearer_token;  // sent as "authorization: Bearer <token>"
    std::optional<std::string> json_body;     // sent with Content-Type: application/json
    std::vector<std::string> headers;         // further "name: value" lines
    std::stop_token stop;                     // a stop request ends the transfer at once
    // When set, the request ends by then even if the client's own limit would run longer.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// What the head of a 2xx response says about its body, beyond its length. Values as sent,
// without the surrounding blanks; empty when the header is missing.
struct ResponseHead {
    long status = 0;
    std::string etag;
    std::string last_modified;
    std::string content_range;
    std::string accept_ranges;
    std::optional<std::uint64_t> content_length;  // when the server gave one
};

// Receives the body of a 2xx response as it arrives.
struct BodySink {
    // Called once with the head of a 2xx response, before on_start; false aborts the transfer
    // (reported as a body error) before any of the body is read.
    std::function<bool(const ResponseHead& head)> on_head;
    // Called once before the first chunk; content_length when the server gave one.
    std::function<void(std::optional<std::uint64_t> content_length)> on_start;
    // Return false to abort the transfer (reported as a body error).
    std::function<bool(const char* data, std::size_t size)> on_data;
    // Called now and then after on_start while the body is under way, also while nothing
    // arrives (about once a second then), so a watcher can tell that time passes.
    std::function<void()> on_wait;
};

struct Response {
    long status = 0;
    std::string body;  // read only for 200-299
};

// The address a request goes to, as sent (blanks and non-ASCII percent-encoded), or the
// builder error when the address or the token cannot form a request. Sends nothing.
[[nodiscard]] std::expected<std::string, HttpError> request_address(const Request& request);

// Sends one request and blocks until it is done. The body is read only for a 2xx status.
// Failures after the response head has arrived are Body failures.
[[nodiscard]] std::expected<Response, HttpError> send(const Client& client, const Request& request);
// Like send, but hands a 2xx body to sink instead of keeping it; yields the status.
[[nodiscard]] std::expected<long, HttpError> send_streaming(const Client& client,
                                                            const Request& request, BodySink& sink);

}  // namespace zel_launcher::net
