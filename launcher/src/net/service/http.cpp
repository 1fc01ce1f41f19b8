#include "net/service/http.hpp"

#include "net/core/ascii.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <limits>

#include "net/core/texts.hpp"
#include "net/service/address.hpp"
#include "net/service/connection_options.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

struct RequestSettings {
    std::chrono::milliseconds limit;  // of one request, from its start to its last byte
};

namespace {

constexpr std::chrono::milliseconds kRequestLimit{3'600'000};
constexpr long kMaxRedirects = 10;
constexpr long kReceiveBuffer = 512L * 1024;  // the most curl accepts
// A body buffer is reserved from Content-Length, but never more than this up front: the
// announced length is the server's word, not a fact.
constexpr std::uint64_t kMaxReserve = 64ull << 20;

// The value of a header line "name: value\r\n" when the line has that name, trimmed.
std::optional<std::string> header_value(std::string_view line, std::string_view name) {
    if (!starts_with_nocase(line, name)) return std::nullopt;
    std::string_view value = line.substr(name.size());
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string();
    const auto last = value.find_last_not_of(" \t\r\n");
    return std::string(value.substr(first, last - first + 1));
}

// The state of one transfer, shared with curl's callbacks.
struct Transfer {
    CURL* easy = nullptr;
    BodySink* sink = nullptr;         // streaming: the caller's sink
    std::string* body = nullptr;      // buffered: the body kept in memory
    long status = 0;                  // status of the response whose head is being read
    bool has_location = false;        // that head names a Location
    std::string location;             // the first Location of that head that names something
    bool follow_here = false;         // redirects are followed by perform_per_hop, not curl
    bool final_head = false;          // the head of the final response has fully arrived
    bool following = false;           // a redirect's head has arrived, the next one has not
    bool stopped_for_status = false;  // we ended a non-2xx transfer before its body
    bool sink_refused = false;        // the sink asked to stop
    bool started = false;             // sink.on_start or the reserve has happened
    ResponseHead head;                // the validators and range of the response being read
    std::stop_token stop;             // the caller's; checked as the transfer goes

    // Hands the announced length to the sink once; false when the sink failed. Nothing may
    // throw through curl, so a throwing sink counts as one that refused.
    bool start() {
        if (started) return true;
        started = true;
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> announced;
        if (length >= 0) announced = static_cast<std::uint64_t>(length);
        try {
            if (sink) {
                head.status = status;
                head.content_length = announced;
                if (sink->on_head && !sink->on_head(head)) {
                    sink_refused = true;
                    return false;
                }
                if (sink->on_start) sink->on_start(announced);
            } else if (body && announced) {
                body->reserve(static_cast<std::size_t>(std::min(*announced, kMaxReserve)));
            }
        } catch (...) {
            sink_refused = true;
            return false;
        }
        return true;
    }

    bool take(const char* data, std::size_t n) {
        try {
            if (sink) {
                if (sink->on_data && !sink->on_data(data, n)) sink_refused = true;
            } else if (body) {
                body->append(data, n);
            }
        } catch (...) {
            sink_refused = true;
        }
        return !sink_refused;
    }
};

// A response that curl will follow is not the final one.
bool will_follow(long status, bool has_location) {
    return has_location && status >= 300 && status <= 399 && status != 304 && status != 305 &&
           status != 306;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (starts_with_nocase(line, "http/")) {
        // A new response head: an interim 1xx, a redirect being followed, or the final one.
        t.final_head = false;
        t.following = false;
        t.has_location = false;
        t.location.clear();
        t.status = 0;
        t.head = ResponseHead{};
        const auto sp = line.find(' ');
        if (sp != std::string_view::npos && line.size() >= sp + 4) {
            long code = 0;
            for (std::size_t i = sp + 1; i < sp + 4; ++i) {
                const char c = line[i];
                if (c < '0' || c > '9') {
                    code = 0;
                    break;
                }
                code = code * 10 + (c - '0');
            }
            t.status = code;
        }
    } else if (auto value = header_value(line, "etag:")) {
        t.head.etag = *value;
    } else if (auto value = header_value(line, "last-modified:")) {
        t.head.last_modified = *value;
    } else if (auto value = header_value(line, "content-range:")) {
        t.head.content_range = *value;
    } else if (auto value = header_value(line, "accept-ranges:")) {
        t.head.accept_ranges = *value;
    } else if (starts_with_nocase(line, "location:")) {
        // curl follows the first Location that names something.
        const auto value = line.substr(9);
        const auto first = value.find_first_not_of(" \t\r\n");
        if (first != std::string_view::npos && t.location.empty())
            t.location = value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
        t.has_location = !t.location.empty();
    } else if (line == "\r\n" || line == "\n") {
        if (will_follow(t.status, t.has_location)) {
            t.following = true;
            // Its body is of no use; the next address is asked instead.
            if (t.follow_here) return 0;
        } else if (t.status >= 200) {
            t.final_head = true;
            if (!is_success(t.status)) {
                // The body of a failure is never read: stop here, before it arrives.
                t.stopped_for_status = true;
                return 0;
            }
            if (!t.start()) return 0;
        }
    }
    return n;
}

// curl calls this often, also while nothing arrives: a stop request ends the transfer there.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.stop.stop_requested()) return 1;
    if (t.started && t.sink && t.sink->on_wait) {
        try {
            t.sink->on_wait();
        } catch (...) {
            // A watcher's failure is no reason to end the transfer.
        }
    }
    return 0;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (!is_success(status)) {
        t.stopped_for_status = true;
        return 0;
    }
    if (!t.start() || !t.take(data, n)) return 0;
    return n;
}

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool append_header(std::unique_ptr<curl_slist, ListDeleter>& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return false;
    list.release();
    list.reset(next);
    return true;
}

using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// The request's header lines, with or without its token; null when they cannot be made.
HeaderList request_headers(const Request& request, bool with_token) {
    HeaderList headers;
    bool headers_ok = true;
    if (request.bearer_token && with_token)
        headers_ok &= append_header(headers, "authorization: Bearer " + *request.bearer_token);
    const std::string_view method(request.method);
    if (request.json_body) {
        headers_ok &= append_header(headers, "Content-Type: application/json");
    } else if (method == "POST") {
        headers_ok &= append_header(headers, "Content-Type:");  // drop curl's form default
    }
    for (const std::string& line : request.headers) headers_ok &= append_header(headers, line);
    // curl would ask for "100-continue" before larger bodies; send the body straight away.
    headers_ok &= append_header(headers, "Expect:");
    if (!headers_ok) headers.reset();
    return headers;
}

// The time a transfer has left until `until`, as curl takes it: at least 1 ms, so that a
// transfer out of time fails in curl as one that ran out.
void set_time_left(CURL* e, std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(
                         std::clamp<long long>(left.count(), 1, std::numeric_limits<long>::max())));
}

// Sends the request set up on e to url and follows its redirects here rather than in curl, so
// that the proxy is chosen again for each address: the system's settings may send the host of
// a redirect another way than the first (an exception, a configuration script). The rules are
// those of curl's own following, which the other systems keep: at most kMaxRedirects, to http
// and https alone, the token only to the first address's origin, and a 301, 302 or 303 turns a
// request with a body into a GET without one (a method named by the request keeps its name).
// What curl would have returned for the whole transfer; Transfer tells the rest as it does then.
CURLcode perform_per_hop(CURL* e, const std::string& url, const Request& request, Transfer& t,
                         curl_slist* headers, std::chrono::steady_clock::time_point until) {
    const auto first = resolve(url, url);
    if (!first) return CURLE_URL_MALFORMAT;
    HeaderList without_token;
    bool with_body = request.json_body || std::string_view(request.method) == "POST";
    std::string address = url;
    t.follow_here = true;
    for (long redirects = 0;; ++redirects) {
        curl_easy_setopt(e, CURLOPT_URL, address.c_str());
        use_system_proxy(e, address);
        set_time_left(e, until);
        const CURLcode rc = curl_easy_perform(e);
        // Anything but a redirect's head ended the transfer as curl would have ended it.
        if (rc != CURLE_WRITE_ERROR || !t.following) return rc;
        if (redirects == kMaxRedirects) return CURLE_TOO_MANY_REDIRECTS;
        const auto next = resolve(address, t.location);
        if (!next) return CURLE_URL_MALFORMAT;
        if (next->origin.scheme != "http" && next->origin.scheme != "https")
            return CURLE_UNSUPPORTED_PROTOCOL;
        if (with_body && (t.status == 301 || t.status == 302 || t.status == 303)) {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            with_body = false;
        }
        const bool same_origin = next->origin == first->origin;
        if (!same_origin && !without_token) {
            without_token = request_headers(request, false);
            if (!without_token) return CURLE_OUT_OF_MEMORY;
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, same_origin ? headers : without_token.get());
        address = next->url;
    }
}

// Runs one request; the status of the final response, or the failure.
std::expected<long, HttpError> perform(const Client& client, const Request& request, Transfer& t) {
    auto checked = request_address(request);
    if (!checked) return std::unexpected(checked.error());
    const std::string& url = *checked;

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected(HttpError{HttpFailure::Builder, {}});
    CURL* e = easy.get();
    t.easy = e;

    const HeaderList headers = request_headers(request, true);
    if (!headers) return std::unexpected(HttpError{HttpFailure::Builder, {}});
    const std::string_view method(request.method);

    long long limit_ms = client.state().limit.count();
    if (request.deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *request.deadline - std::chrono::steady_clock::now());
        limit_ms = std::min<long long>(limit_ms, left.count());  // at least 1 ms, below
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    use_tls_options(e);
    // Builds are hundreds of megabytes: read the socket in large pieces (the default of 16 KiB
    // costs a system call and a callback per 16 KiB).
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    set_time_left(e, until);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
    if (request.stop.stop_possible() || (t.sink && t.sink->on_wait)) {
        t.stop = request.stop;
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    }
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (request.json_body) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.json_body->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.json_body->data());
        if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method);
    } else if (method == "POST") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    } else if (method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method);
    }

    // Where the system keeps proxy settings, they may name another way for each address.
    CURLcode rc;
    if (platform::has_system_proxy_settings()) {
        rc = perform_per_hop(e, url, request, t, headers.get(), until);
    } else {
        use_system_proxy(e, url);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
        rc = curl_easy_perform(e);
    }
    if (rc == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        // An empty body still starts the sink.
        if (is_success(status) && !t.start())
            return std::unexpected(HttpError{HttpFailure::Body, url});
        return status;
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK && t.stop.stop_requested())
        return std::unexpected(HttpError{HttpFailure::Cancelled, url});
    if (t.stopped_for_status) {
        long status = t.status;
        if (status == 0) curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
    if (t.sink_refused) return std::unexpected(HttpError{HttpFailure::Body, url});
    // While following, a refused scheme or an unusable address can only come from a Location
    // (our own address was checked before sending); otherwise the same codes mean a peer that
    // does not speak HTTP.
    if (rc == CURLE_TOO_MANY_REDIRECTS ||
        (t.following && (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT)))
        return std::unexpected(HttpError{HttpFailure::Redirect, url});
    if (t.final_head) {
        if (!is_success(t.status)) return t.status;
        // A body that runs out of time is reported like one that cannot be decoded; a body
        // that breaks off is a body error.
        if (rc == CURLE_OPERATION_TIMEDOUT)
            return std::unexpected(HttpError{HttpFailure::Decode, {}});
        return std::unexpected(HttpError{HttpFailure::Body, url});
    }
    return std::unexpected(HttpError{HttpFailure::Send, url});
}

}  // namespace

Client client() {
    return client_with_timeout(kRequestLimit);
}

Client client_with_timeout(std::chrono::milliseconds limit) {
    // Initialised once for the process; thread-safe through the static's initialisation.
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) platform::fatal(std::string("http client: ") + curl_easy_strerror(init));
    return Client(std::make_shared<const RequestSettings>(RequestSettings{limit}));
}

std::chrono::milliseconds time_limit(const Client& client) {
    return client.state().limit;
}

std::string base() {
    // Read at every call; a value that is not valid Unicode counts as unset.
    if (auto value = platform::environment_utf8("ZEL_BASE")) return std::move(*value);
    return ZEL_DEFAULT_BASE;
}

std::string HttpError::describe() const {
    const char* phrase = text::kErrSend;
    switch (kind) {
        case HttpFailure::Builder:
            phrase = text::kErrBuilder;
            break;
        case HttpFailure::Send:
            phrase = text::kErrSend;
            break;
        case HttpFailure::Redirect:
            phrase = text::kErrRedirect;
            break;
        case HttpFailure::Body:
            phrase = text::kErrBody;
            break;
        case HttpFailure::Decode:
            phrase = text::kErrDecode;
            break;
        case HttpFailure::Cancelled:
            phrase = text::kErrCancelled;
            break;
    }
    std::string out = phrase;
    if (!url.empty()) out += " for url (" + url + ")";
    return out;
}

std::expected<Response, HttpError> send(const Client& client, const Request& request) {
    Response response;
    Transfer t;
    t.body = &response.body;
    auto status = perform(client, request, t);
    if (!status) return std::unexpected(status.error());
    response.status = *status;
    if (!is_success(response.status)) response.body.clear();
    return response;
}

std::expected<long, HttpError> send_streaming(const Client& client, const Request& request,
                                              BodySink& sink) {
    Transfer t;
    t.sink = &sink;
    return perform(client, request, t);
}

}  // namespace zel_launcher::net
