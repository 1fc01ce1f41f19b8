#pragma once
// A GET whose body survives a dropped connection: when the connection breaks after part of the
// body arrived, the rest is asked for with a byte range, guarded by the validator the server
// gave, so the pieces always belong to one and the same file.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "net/service/http.hpp"

namespace zel_launcher::net {

// Told after every piece of the body, and about once a second while none arrives: bytes so
// far, of how many when the server said.
using ByteProgress =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

struct ResumePolicy {
    int attempts = 3;                            // requests for the rest, at most
    std::chrono::milliseconds first_pause{300};  // before the first; doubled before each next
};

// Like send_streaming, but a body that breaks off after its first bytes is resumed with
// "Range: bytes=N-" and "If-Range" (the strong ETag, else Last-Modified when there is no ETag)
// up to policy.attempts times, after a short pause that a stop request ends at once. The sink
// sees one body: on_start once, then every byte once and in order, never more than the total
// announced. A resumed answer is taken only when it is exactly the rest of the same file: a
// 206 with the same strong ETag, a Content-Range from N to the end of the total first
// announced, and a body of exactly that span; any other answer costs one attempt. When the
// break cannot be mended (no validator, the attempts run out, an answer ran past its range),
// the result is the first break's error, as if nothing had been tried. The whole download
// keeps within the client's time limit.
//
// With `partial`, the caller holds the first partial.have bytes of the file already (from an
// earlier run): the first request asks for the rest at once, guarded by partial.validator, and
// on_bytes hears partial.have from the start. A 200 to that request is the whole body anew
// (the build changed, or the server ignores ranges): the sink then hears on_head and on_start
// and must start over. Neither is called when the rest is served. When the answer to that
// request is not exactly the rest (a 416, a 206 of another file, range or length, a body that
// ends short of its range or runs past it), the part is given up and the whole body asked for
// without a range, which the sink again hears as on_head and on_start.
struct Validator {
    std::string value;  // an ETag with its quotes, or an HTTP date
    bool by_etag = false;
    bool operator==(const Validator&) const = default;
};
struct Partial {
    std::uint64_t have = 0;
    std::uint64_t total = 0;
    Validator validator;
};
[[nodiscard]] std::expected<long, HttpError> send_resuming(const Client& client,
                                                           const Request& request, BodySink& sink,
                                                           const ByteProgress& on_bytes = {},
                                                           const ResumePolicy& policy = {},
                                                           const Partial* partial = nullptr);

// What guards a range of the file a 200 answer brings: its strong ETag, else its date when it
// has no ETag at all; nothing when the server rules out ranges or has only a weak ETag.
std::optional<Validator> validator_of(const ResponseHead& head);

// "bytes 100-199/200" as its first byte, last byte and total; nothing for any other form.
struct ContentRange {
    std::uint64_t first = 0, last = 0, total = 0;
    bool operator==(const ContentRange&) const = default;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

}  // namespace zel_launcher::net
