#include "net/service/resume.hpp"

#include "net/core/ascii.hpp"
#include "net/core/stoppable_wait.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace zel_launcher::net {

namespace {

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

namespace {

// One download across the requests it takes: what of the body has come, what guards the rest,
// and why it broke. Its methods are the decisions; run() tells them in their order.
class Continuation {
  public:
    using Result = std::expected<long, HttpError>;

    Continuation(const Client& client, const Request& request, BodySink& sink,
                 const ByteProgress& on_bytes, const ResumePolicy& policy, const Partial* partial)
        : client_(client), request_(request), sink_(sink), on_bytes_(on_bytes), policy_(policy) {
        // The client's limit covers the whole download, however many requests it takes.
        if (!request_.deadline)
            request_.deadline = std::chrono::steady_clock::now() + time_limit(client);
        kept_ = partial && partial->have > 0 && partial->have < partial->total &&
                !partial->validator.value.empty();
        if (kept_) {
            received_ = partial->have;
            total_ = partial->total;
            validator_ = partial->validator;
        }
    }
    Continuation(const Continuation&) = delete;
    Continuation& operator=(const Continuation&) = delete;

    Result run() {
        if (kept_) {
            show_kept_part();
        } else if (auto done = whole_body()) {
            return *done;
        }
        for (int attempt = 0; attempt < attempts(); ++attempt) {
            if (!pause_before(attempt)) return cancelled();
            if (out_of_time()) break;
            if (auto done = ask_for_rest()) return *done;
        }
        return given_up();
    }

  private:
    // What a request decided: the download's result, or nothing when another request may mend it.
    using Decided = std::optional<Result>;

    // What one request for the rest was answered with.
    struct Answer {
        std::optional<ContentRange> range;  // a 206 that is exactly the rest asked for
        bool misfit = false;                // a 206 that is not
        bool fresh = false;                 // a 200: the whole body, the kept part given up
    };

    // Each answer that is not exactly the rest of the same file costs one attempt: a break, a
    // failure status, another file or range, a body shorter or longer than its range. A part
    // kept from an earlier run costs one more: its first request.
    int attempts() const { return policy_.attempts + (kept_ ? 1 : 0); }

    // A pause doubling from the first before each request for the rest, which a stop ends at
    // once (then false); a part kept from an earlier run is asked for without one.
    bool pause_before(int attempt) const {
        const int step = kept_ ? attempt - 1 : attempt;
        return step < 0 || sleep_stoppably(policy_.first_pause * (1 << step), request_.stop);
    }

    bool out_of_time() const { return std::chrono::steady_clock::now() >= *request_.deadline; }

    Result cancelled() const {
        return std::unexpected(HttpError{HttpFailure::Cancelled, broke_ ? broke_->url : ""});
    }

    // The first break's error, as if nothing had been tried. No break at all only when the
    // time ran out before a kept part's rest could be asked for: that request was never sent.
    Result given_up() const {
        return std::unexpected(broke_ ? *broke_ : HttpError{HttpFailure::Send, request_.url});
    }

    // What is there already, from the first moment.
    void show_kept_part() {
        started_ = true;
        if (on_bytes_) on_bytes_(received_, total_);
    }

    // A break that another request may mend: the body broke off after some of it arrived, the
    // sink did not ask to stop, and a validator guards the rest.
    bool mendable(const HttpError& error) const {
        return error.kind == HttpFailure::Body && !refused_ && validator_ && received_ > 0;
    }

    // The answer to a request for the whole body: final, unless it broke off mendably.
    Decided settle_whole(Result result) {
        if (result || !mendable(result.error())) return result;
        broke_ = result.error();
        return std::nullopt;
    }

    // The whole body from its first byte.
    Decided whole_body() {
        BodySink whole;
        whole.on_head = [this](const ResponseHead& head) { return whole_head(head); };
        whole.on_start = [this](std::optional<std::uint64_t> length) { whole_start(length); };
        whole.on_data = [this](const char* data, std::size_t size) { return take(data, size); };
        whole.on_wait = [this] { waiting(); };
        return settle_whole(send_streaming(client_, request_, whole));
    }

    // The kept part is given up for the whole body.
    Decided start_over() {
        overran_ = false;
        return whole_body();
    }

    // One request for the rest, and what its answer decides.
    Decided ask_for_rest() {
        // Only the first request for a kept part may be answered with the whole body instead.
        const bool may_restart = kept_ && !broke_;
        Request rest_request = request_;
        rest_request.headers.push_back("Range: bytes=" + std::to_string(received_) + "-");
        rest_request.headers.push_back("If-Range: " + validator_->value);
        Answer answer;
        BodySink rest;
        rest.on_head = [&](const ResponseHead& head) {
            return rest_head(head, answer, may_restart);
        };
        rest.on_start = [&](std::optional<std::uint64_t> length) {
            if (answer.fresh) whole_start(length);
        };
        rest.on_data = [this](const char* data, std::size_t size) { return take(data, size); };
        rest.on_wait = [this] { waiting(); };

        auto result = send_streaming(client_, rest_request, rest);
        if (refused_) return result;
        if (!result && result.error().kind == HttpFailure::Cancelled) return result;
        if (answer.fresh) return settle_whole(std::move(result));  // like a first answer
        if (!broke_) {
            if (told_as_it_is(result, answer)) return result;
            if (gives_up_kept_part(result, answer)) return start_over();
            if (result && !is_success(*result)) return result;
        }
        if (!broke_)
            broke_ = result ? HttpError{HttpFailure::Body, rest_request.url} : result.error();
        // More than the range: what came is no longer trusted, and there is nothing left to
        // ask for that would mend it.
        if (overran_) return given_up();
        if (took_range(result, answer) && range_complete(answer)) return status_;
        // Anything else was a broken answer; what it brought of its range is kept.
        return std::nullopt;
    }

    // The request for a kept part: no answer at all is told as it is.
    static bool told_as_it_is(const Result& result, const Answer& answer) {
        return !result && !result.error().after_head() && !answer.misfit;
    }

    // The request for a kept part was answered with something other than exactly its rest
    // (the file is shorter now, or a proxy stripped or rewrote the range's headers, or the body
    // was shorter or longer than its range): the part is given up and the whole body asked for
    // instead, or one such proxy would make the product impossible to install.
    bool gives_up_kept_part(const Result& result, const Answer& answer) const {
        return answer.misfit || overran_ || (result && *result == 416) ||
               (took_range(result, answer) && !range_complete(answer));
    }

    // A 2xx whose head was taken as the rest.
    static bool took_range(const Result& result, const Answer& answer) {
        return result && is_success(*result) && answer.range;
    }
    bool range_complete(const Answer& answer) const { return received_ == answer.range->last + 1; }

    // The head of an answer for the rest: a 206 that is exactly the rest of the same file is
    // taken; after a kept part a 200 is the whole body anew; anything else is refused.
    bool rest_head(const ResponseHead& head, Answer& answer, bool may_restart) {
        // The kept part is of another build now, or the server ignores ranges: the whole body
        // comes instead, and the caller starts over.
        if (may_restart && head.status == 200) {
            answer.fresh = true;
            return whole_head(head);
        }
        const auto range = exact_rest(head);
        if (!range) {
            answer.misfit = true;
            return false;
        }
        answer.range = range;
        if (!total_) total_ = range->total;
        end_ = range->last + 1;
        if (status_ == 0) status_ = 206;
        return true;
    }

    // The range of a 206 that is exactly the rest asked for: from the next byte to the end of
    // the total first announced, of the same file, and with a body of that span.
    std::optional<ContentRange> exact_rest(const ResponseHead& head) const {
        const auto range = parse_content_range(head.content_range);
        // The same file: a strong ETag must come back unchanged (a 206 carries the ETag a full
        // answer would); a date, where the server repeats it.
        const bool same = validator_->by_etag ? head.etag == validator_->value
                                              : head.last_modified.empty() ||
                                                    head.last_modified == validator_->value;
        const bool fits =
            head.status == 206 && range && range->first == received_ &&
            range->last + 1 == range->total && (!total_ || range->total == *total_) && same &&
            (!head.content_length || *head.content_length == range->last - range->first + 1);
        return fits ? range : std::nullopt;
    }

    // A whole body from its first byte: the first answer, or a fresh one in place of a part
    // kept from an earlier run whose build the server no longer has.
    bool whole_head(const ResponseHead& head) {
        if (sink_.on_head && !sink_.on_head(head)) {
            refused_ = true;
            return false;
        }
        status_ = head.status;
        validator_ = validator_of(head);
        received_ = 0;
        total_.reset();
        end_.reset();
        return true;
    }
    void whole_start(std::optional<std::uint64_t> length) {
        total_ = length;
        end_ = length;
        started_ = true;
        if (sink_.on_start) sink_.on_start(length);
        if (on_bytes_) on_bytes_(0, total_);
    }

    // Bytes of the body, up to the end of the answer being read; past it, nothing is kept.
    bool take(const char* data, std::size_t size) {
        if (end_ && size > *end_ - received_) {
            overran_ = true;
            size = static_cast<std::size_t>(*end_ - received_);
        }
        if (size != 0 && sink_.on_data && !sink_.on_data(data, size)) {
            refused_ = true;
            return false;
        }
        received_ += size;
        if (on_bytes_) on_bytes_(received_, total_);
        return !overran_;
    }
    // While nothing arrives, the same count again: time passes for whoever measures the speed.
    void waiting() {
        if (on_bytes_ && started_) on_bytes_(received_, total_);
    }

    const Client& client_;
    Request request_;
    BodySink& sink_;
    const ByteProgress& on_bytes_;
    const ResumePolicy& policy_;
    bool kept_ = false;  // a part kept from an earlier run: the first request asks for its rest

    std::uint64_t received_ = 0;
    std::optional<std::uint64_t> total_;
    long status_ = 0;
    std::optional<Validator> validator_;  // what If-Range carries; none: it cannot be resumed
    std::optional<HttpError> broke_;      // the first break that may be mended
    bool refused_ = false;                // the caller's sink said stop: nothing to resume
    bool started_ = false;
    // The byte after the last one the answer being read may bring; past it, nothing is kept.
    std::optional<std::uint64_t> end_;
    bool overran_ = false;  // an answer brought more than its span
};

}  // namespace

std::expected<long, HttpError> send_resuming(const Client& client, const Request& request,
                                             BodySink& sink, const ByteProgress& on_bytes,
                                             const ResumePolicy& policy, const Partial* partial) {
    return Continuation(client, request, sink, on_bytes, policy, partial).run();
}

}  // namespace zel_launcher::net
