#include "net/service/resume.hpp"

#include "net/core/ascii.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace zel_launcher::net {

namespace {

// Waits for d unless a stop is requested first; false when it was. The stop is looked for
// every 20 ms rather than waited on: a wait that a stop callback ends can hang for good with
// the Windows tool chain's C++ library (see Process::wait in platform/process_windows.cpp).
bool pause(std::chrono::milliseconds d, const std::stop_token& stop) {
    constexpr std::chrono::milliseconds kLook{20};
    const auto until = std::chrono::steady_clock::now() + d;
    for (;;) {
        if (stop.stop_requested()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(until - now, kLook));
    }
}

std::optional<std::uint64_t> number(std::string_view& s) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end == s.data()) return std::nullopt;
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    return value;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view s) {
    if (!starts_with_nocase(s, "bytes ")) return std::nullopt;
    s.remove_prefix(6);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    ContentRange r;
    const auto first = number(s);
    if (!first || s.empty() || s.front() != '-') return std::nullopt;
    s.remove_prefix(1);
    const auto last = number(s);
    if (!last || s.empty() || s.front() != '/') return std::nullopt;
    s.remove_prefix(1);
    const auto total = number(s);
    if (!total || !s.empty()) return std::nullopt;
    r.first = *first;
    r.last = *last;
    r.total = *total;
    if (r.first > r.last || r.last >= r.total) return std::nullopt;
    return r;
}

std::optional<Validator> validator_of(const ResponseHead& head) {
    // Only a full answer from a server that does not rule out ranges can be continued. A
    // range may be guarded by a strong ETag, or by the date when there is no ETag at all: a
    // weak ETag guards nothing, and with one the date may not be sent instead.
    if (head.status != 200 || equals_nocase(head.accept_ranges, "none")) return std::nullopt;
    if (head.etag.empty()) {
        if (head.last_modified.empty()) return std::nullopt;
        return Validator{head.last_modified, false};
    }
    if (head.etag.starts_with("W/")) return std::nullopt;
    return Validator{head.etag, true};
}

std::expected<long, HttpError> send_resuming(const Client& client, const Request& request,
                                             BodySink& sink, const ByteProgress& on_bytes,
                                             const ResumePolicy& policy, const Partial* partial) {
    Request req = request;
    // The client's limit covers the whole download, however many requests it takes.
    if (!req.deadline) req.deadline = std::chrono::steady_clock::now() + time_limit(client);

    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    long status = 0;
    std::optional<Validator> validator;  // what If-Range carries; none: it cannot be resumed
    bool refused = false;                // the caller's sink said stop: nothing to resume
    bool started = false;
    // The byte after the last one the answer being read may bring; past it, nothing is kept.
    std::optional<std::uint64_t> end;
    bool overran = false;  // an answer brought more than its span
    // A part kept from an earlier run: the first request asks for its rest at once.
    const bool carried = partial && partial->have > 0 && partial->have < partial->total &&
                         !partial->validator.value.empty();
    if (carried) {
        received = partial->have;
        total = partial->total;
        validator = partial->validator;
    }
    // While nothing arrives, the same count again: time passes for whoever measures the speed.
    auto waiting = [&] {
        if (on_bytes && started) on_bytes(received, total);
    };
    auto take = [&](const char* data, std::size_t size) {
        if (end && size > *end - received) {
            overran = true;
            size = static_cast<std::size_t>(*end - received);
        }
        if (size != 0 && sink.on_data && !sink.on_data(data, size)) {
            refused = true;
            return false;
        }
        received += size;
        if (on_bytes) on_bytes(received, total);
        return !overran;
    };
    // A whole body from its first byte: the first answer, or a fresh one in place of a part
    // kept from an earlier run whose build the server no longer has.
    auto whole_head = [&](const ResponseHead& head) {
        if (sink.on_head && !sink.on_head(head)) {
            refused = true;
            return false;
        }
        status = head.status;
        validator = validator_of(head);
        received = 0;
        total.reset();
        end.reset();
        return true;
    };
    auto whole_start = [&](std::optional<std::uint64_t> length) {
        total = length;
        end = length;
        started = true;
        if (sink.on_start) sink.on_start(length);
        if (on_bytes) on_bytes(0, total);
    };

    std::optional<HttpError> broke;
    // The whole body from its first byte. The result when it is final, nothing when it broke
    // off in a way that may be mended (then `broke` holds why).
    auto from_start = [&]() -> std::optional<std::expected<long, HttpError>> {
        BodySink whole;
        whole.on_head = whole_head;
        whole.on_start = whole_start;
        whole.on_data = take;
        whole.on_wait = waiting;
        auto result = send_streaming(client, req, whole);
        if (result || result.error().kind != HttpFailure::Body || refused || !validator ||
            received == 0)
            return result;
        broke = result.error();
        return std::nullopt;
    };
    if (!carried) {
        if (auto result = from_start()) return *result;
    } else if (on_bytes) {
        on_bytes(received, total);  // what is there already, from the first moment
        started = true;
    }

    // Each answer that is not exactly the rest of the same file costs one attempt: a break, a
    // failure status, another file or range, a body shorter or longer than its range. A part
    // kept from an earlier run is asked for at once, without a pause, and before it breaks a
    // failure is told as it is.
    const int attempts = policy.attempts + (carried ? 1 : 0);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int pause_step = carried ? attempt - 1 : attempt;
        if (pause_step >= 0 && !pause(policy.first_pause * (1 << pause_step), req.stop))
            return std::unexpected(HttpError{HttpFailure::Cancelled, broke ? broke->url : ""});
        if (std::chrono::steady_clock::now() >= *req.deadline) break;

        const bool restart_allowed = carried && !broke;
        Request rest_request = req;
        rest_request.headers.push_back("Range: bytes=" + std::to_string(received) + "-");
        rest_request.headers.push_back("If-Range: " + validator->value);
        std::optional<ContentRange> answered;
        bool fresh = false;
        bool misfit = false;  // a 206 that is not exactly the rest asked for
        BodySink rest;
        rest.on_head = [&](const ResponseHead& head) {
            // The kept part is of another build now, or the server ignores ranges: the whole
            // body comes instead, and the caller starts over.
            if (restart_allowed && head.status == 200) {
                fresh = true;
                return whole_head(head);
            }
            const auto range = parse_content_range(head.content_range);
            // The same file: a strong ETag must come back unchanged (a 206 carries the ETag a
            // full answer would); a date, where the server repeats it.
            const bool same = validator->by_etag ? head.etag == validator->value
                                                 : head.last_modified.empty() ||
                                                       head.last_modified == validator->value;
            const bool fits =
                head.status == 206 && range && range->first == received &&
                range->last + 1 == range->total && (!total || range->total == *total) && same &&
                (!head.content_length || *head.content_length == range->last - range->first + 1);
            if (!fits) {
                misfit = true;
                return false;
            }
            answered = range;
            if (!total) total = range->total;
            end = range->last + 1;
            if (status == 0) status = 206;
            return true;
        };
        rest.on_start = [&](std::optional<std::uint64_t> length) {
            if (fresh) whole_start(length);
        };
        rest.on_data = take;
        rest.on_wait = waiting;

        auto again = send_streaming(client, rest_request, rest);
        if (refused) return again;
        if (!again && again.error().kind == HttpFailure::Cancelled) return again;
        if (fresh) {
            // From here on like a first answer.
            if (again) return again;
            if (again.error().kind != HttpFailure::Body || !validator || received == 0)
                return again;
            broke = again.error();
            continue;
        }
        if (!broke) {
            // The request for a kept part: no answer at all, or a failure status, is told as
            // it is. An answer that is not exactly the rest (the file is shorter now, or a
            // proxy stripped or rewrote the range's headers, or the body was shorter or longer
            // than its range) gives the part up: the whole body is asked for instead, or one
            // such proxy would make the product impossible to install.
            if (!again && !again.error().after_head() && !misfit) return again;
            const bool inexact =
                misfit || overran || (again && *again == 416) ||
                (again && is_success(*again) && answered && received != answered->last + 1);
            if (inexact) {
                overran = false;
                if (auto result = from_start()) return *result;
                continue;
            }
            if (again && !is_success(*again)) return again;
        }
        if (!broke) broke = again ? HttpError{HttpFailure::Body, rest_request.url} : again.error();
        // More than the range: what came is no longer trusted, and there is nothing left to
        // ask for that would mend it.
        if (overran) break;
        if (again && is_success(*again) && answered && received == answered->last + 1)
            return status;
        // Anything else was a broken answer; what it brought of its range is kept.
    }
    return std::unexpected(*broke);
}

}  // namespace zel_launcher::net
