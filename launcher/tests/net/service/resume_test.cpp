// The resuming GET against a scripted peer: what it asks for after a break, and which answers
// it takes as the rest of the body.

#include "net/service/resume.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/service/raw_server.hpp"
#include "net/core/texts.hpp"

namespace zel_test {
namespace {

using namespace zel_launcher;
using namespace std::chrono_literals;

// Answers the n-th connection with the n-th script entry (the last one again after that).
RawServer::Script in_turn(std::vector<std::string> answers) {
    // RawServer::Script is a std::function, which needs a copyable callable, and an atomic cannot
    // be copied. Behind a shared pointer every copy of the script counts on the same number.
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    return [answers = std::move(answers), next](RawServer&, int fd, const std::string&) {
        // With two answers, connections 0, 1, 2 and 3 pick entries 0, 1, 1 and 1. The list must
        // not be empty: size() - 1 would wrap to a huge index.
        const std::size_t i = std::min(next->fetch_add(1), answers.size() - 1);
        RawServer::send_all(fd, answers[i]);
    };
}

// A head announcing ten bytes, then only the first four of them.
std::string broken(const std::string& validators) {
    // RawServer closes the socket once the script returns, so the client sees the connection end
    // with six bytes outstanding. The validators must bring their own line ends, since the "\r\n"
    // after them closes the head.
    return "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + validators + "\r\n0123";
}
// Content-Length follows the body given and not the range, so a test can let the two disagree. An
// empty range still sends the header, with no value.
std::string partial(const std::string& range, const std::string& body,
                    const std::string& extra = "") {
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: " + range +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}
// A 206 whose body is sent in chunks: it may end cleanly short of its range, or run past it.
std::string chunked_partial(const std::string& range, const std::string& body,
                            const std::string& extra = "") {
    // The whole body goes out as one chunk, its size in hex, and then the closing zero chunk: nine
    // bytes give "9\r\n456789XYZ\r\n0\r\n\r\n". With no Content-Length, the client can only
    // measure the body against Content-Range.
    std::string out = "HTTP/1.1 206 Partial Content\r\nContent-Range: " + range +
                      "\r\nTransfer-Encoding: chunked\r\n" + extra + "\r\n";
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return out + size + body + "\r\n0\r\n\r\n";
}
// Both carry their line end, so they can be joined with + or left out without breaking the head.
const std::string kEtag = "ETag: \"v1\"\r\n";
const std::string kDate = "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n";

// What one resuming GET left behind, over all the requests it took: body is the joined bytes, and
// received the running counts.
struct Outcome {
    std::expected<long, net::HttpError> result;
    std::string body;
    std::vector<std::string> requests;
    std::vector<std::uint64_t> received;  // as the progress told it
};

// Runs one resuming GET against the script. The default policy allows three further attempts after
// the first request, 10 ms apart, so a download that never completes ends after four requests.
Outcome fetch(RawServer::Script script, std::stop_token stop = {},
              net::ResumePolicy policy = {3, 10ms}) {
    RawServer server(std::move(script));
    net::Request request;
    request.url = server.base() + "/build";
    request.stop = stop;
    // The error is a placeholder that the result of send_resuming replaces.
    Outcome out{std::unexpected(net::HttpError{net::HttpFailure::Send, {}}), {}, {}, {}};
    net::BodySink sink;
    int starts = 0;
    sink.on_start = [&](std::optional<std::uint64_t>) { ++starts; };
    sink.on_data = [&](const char* data, std::size_t size) {
        out.body.append(data, size);
        return true;
    };
    out.result = net::send_resuming(
        net::client_with_timeout(10s), request, sink,
        [&](std::uint64_t n, std::optional<std::uint64_t>) { out.received.push_back(n); }, policy);
    // The server stores a request before it runs the script for it, so every request that got an
    // answer is in this copy.
    out.requests = server.requests();
    // Later answers continue the body of the first and must not announce a new one. Zero is
    // allowed too, for a call that ends before any body starts.
    EXPECT_LE(starts, 1) << "the sink sees one body";
    return out;
}

// The line ends on both sides make this match a whole header line: "Range: bytes=4-" is not found
// in "Range: bytes=4-9", nor within an If-Range line. Upper and lower case must agree as well.
bool asks(const std::string& request, const std::string& line) {
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST(Resume, ABrokenBodyIsCompletedWithAGuardedRange) {
    struct Case {
        const char* name;
        std::string validators;       // of the first answer
        std::string if_range;         // what the second request must carry
        std::string rest_validators;  // of the 206
    };
    const Case cases[] = {
        {"strong ETag", kEtag + kDate, "If-Range: \"v1\"", kEtag + kDate},
        {"Last-Modified only", kDate, "If-Range: Tue, 15 Dec 2026 10:00:00 GMT", kDate},
        // A 206 need not repeat Last-Modified.
        {"Last-Modified, not repeated", kDate, "If-Range: Tue, 15 Dec 2026 10:00:00 GMT", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first answer leaves "0123", so the second request must start at offset 4, and the
        // six bytes of the part complete the ten.
        const Outcome out = fetch(
            in_turn({broken(c.validators), partial("bytes 4-9/10", "456789", c.rest_validators)}));
        ASSERT_TRUE(out.result) << out.result.error().describe();
        // The caller sees the status of the first answer, not the 206 that finished the body.
        EXPECT_EQ(*out.result, 200);
        EXPECT_EQ(out.body, "0123456789");
        ASSERT_EQ(out.requests.size(), 2u);
        EXPECT_FALSE(asks(out.requests[0], "Range: bytes=0-"));
        EXPECT_TRUE(asks(out.requests[1], "Range: bytes=4-")) << out.requests[1];
        EXPECT_TRUE(asks(out.requests[1], c.if_range)) << out.requests[1];
        // What arrived was kept: the count only grows.
        EXPECT_TRUE(std::is_sorted(out.received.begin(), out.received.end()));
        EXPECT_EQ(out.received.back(), 10u);
    }
}

TEST(Resume, AnAnswerThatIsNotTheRestEndsWithTheFirstBreak) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;  // the last one again for every later request
        std::size_t requests;              // how many were sent in all
    };
    // The right content under the right ETag, but from byte 0: appended to the four bytes already
    // held it would give "01230123456789".
    const std::string full = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + kEtag + "\r\n0123456789";
    // Every answer that is not exactly the rest costs one of the three attempts.
    const Case cases[] = {
        {"no validator: nothing to guard a range with", {broken("")}, 1},
        {"ranges ruled out", {broken(kEtag + "Accept-Ranges: none\r\n")}, 1},
        {"a weak ETag guards nothing, not even with a date",
         {broken("ETag: W/\"v1\"\r\n" + kDate)},
         1},
        {"the range is ignored (200)", {broken(kEtag), full}, 4},
        {"another start", {broken(kEtag), partial("bytes 3-9/10", "3456789", kEtag)}, 4},
        {"another total", {broken(kEtag), partial("bytes 4-10/11", "4567890", kEtag)}, 4},
        {"not up to the end", {broken(kEtag), partial("bytes 4-8/10", "45678", kEtag)}, 4},
        {"no Content-Range", {broken(kEtag), partial("", "456789", kEtag)}, 4},
        {"another ETag on the part",
         {broken(kEtag), partial("bytes 4-9/10", "456789", "ETag: \"v2\"\r\n")},
         4},
        {"no ETag on the part", {broken(kEtag), partial("bytes 4-9/10", "456789")}, 4},
        {"another date on the part",
         {broken(kDate),
          partial("bytes 4-9/10", "456789", "Last-Modified: Wed, 16 Dec 2026 10:00:00 GMT\r\n")},
         4},
        {"a length longer than the range",
         {broken(kEtag),
          "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\n"
          "Content-Length: 7\r\n" +
              kEtag + "\r\n456789X"},
         4},
        {"a body that ends cleanly short of its range",
         {broken(kEtag), chunked_partial("bytes 4-9/10", "45", kEtag)},
         4},
        // What ran past the range is not kept, and nothing is left to ask for.
        {"a body that runs past its range",
         {broken(kEtag), chunked_partial("bytes 4-9/10", "456789XYZ", kEtag)},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = fetch(in_turn(c.answers));
        ASSERT_FALSE(out.result);
        // The break of the first body is what gets reported, even when the last answer was whole
        // but unusable.
        EXPECT_EQ(out.result.error().kind, net::HttpFailure::Body);
        const std::string text = out.result.error().describe();
        EXPECT_TRUE(
            text.starts_with(std::string(net::text::kErrBody) + " for url (http://127.0.0.1:") &&
            text.ends_with("/build)"))
            << text;
        // One request means that nothing was asked for again. Four are the first and three refused
        // or short answers. Two mean that the second answer filled the body but still counts as a
        // failure.
        EXPECT_EQ(out.requests.size(), c.requests);
        EXPECT_TRUE(out.body.starts_with("0123")) << out.body;
        // Whatever was kept must be a prefix of the true content. In the case that ends short,
        // "45" is taken and the body stays "012345", since the same part sent again starts at 4
        // and no longer fits offset 6.
        EXPECT_TRUE(std::string("0123456789").starts_with(out.body))
            << "nothing foreign: " << out.body;
        EXPECT_LE(out.received.empty() ? 0 : out.received.back(), 10u);
    }
}

TEST(Resume, AShortAnswerKeepsWhatItBroughtAndTheNextAsksForTheRest) {
    // The offset follows the bytes held, not the range the server announced: 4 from the first
    // answer and 2 from the second make the third request start at 6.
    const Outcome out = fetch(in_turn({broken(kEtag), chunked_partial("bytes 4-9/10", "45", kEtag),
                                       partial("bytes 6-9/10", "6789", kEtag)}));
    ASSERT_TRUE(out.result) << out.result.error().describe();
    EXPECT_EQ(out.body, "0123456789");
    ASSERT_EQ(out.requests.size(), 3u);
    EXPECT_TRUE(asks(out.requests[2], "Range: bytes=6-")) << out.requests[2];
}

TEST(Resume, EveryBreakCostsOneOfThreeAttempts) {
    // Each answer gives one byte of the rest it was asked for, then breaks off.
    auto one_byte_each = [](RawServer&, int fd, const std::string& request) {
        // The first request has no Range and gets the broken body. Later ones are read from the 13
        // characters of the search text onwards, and stoi stops at the dash: "4-" gives 4,
        // answered with the single byte "4" out of six announced.
        const auto at = request.find("Range: bytes=");
        if (at == std::string::npos) return (void)RawServer::send_all(fd, broken(kEtag));
        const int from = std::stoi(request.substr(at + 13));
        RawServer::send_all(
            fd, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
                    "-9/10\r\nContent-Length: " + std::to_string(10 - from) + "\r\n" + kEtag +
                    "\r\n" + std::string(1, static_cast<char>('0' + from)));
    };
    const Outcome out = fetch(one_byte_each);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().kind, net::HttpFailure::Body);
    EXPECT_EQ(out.requests.size(), 4u);
    // Four bytes from the first answer and one from each of the three attempts. Progress does not
    // give an attempt back, or the download would have gone on to the end.
    EXPECT_EQ(out.body, "0123456");
    EXPECT_TRUE(asks(out.requests[3], "Range: bytes=6-")) << out.requests[3];
}

TEST(Resume, AFailureStatusCountsAsOneAttempt) {
    // The 503 brings no bytes, so the third request still asks from offset 4 and the part starting
    // there fits. That uses two of the three attempts.
    const Outcome out = fetch(
        in_turn({broken(kEtag), "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n",
                 partial("bytes 4-9/10", "456789", kEtag)}));
    ASSERT_TRUE(out.result) << out.result.error().describe();
    EXPECT_EQ(out.body, "0123456789");
    EXPECT_EQ(out.requests.size(), 3u);
}

TEST(Resume, AStopEndsThePauseAtOnce) {
    std::stop_source stop;
    // Declared after the stop source it refers to, so it is joined before that source is
    // destroyed.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto began = std::chrono::steady_clock::now();
    // The pause is 60 s, so ending within 20 s shows that the stop interrupted it rather than
    // being noticed afterwards.
    const Outcome out = fetch(in_turn({broken(kEtag)}), stop.get_token(), {3, 60s});
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().kind, net::HttpFailure::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    EXPECT_EQ(out.requests.size(), 1u);
}

TEST(Resume, ABodyThatStallsIsStillReportedSoTheSpeedCanFall) {
    RawServer server([](RawServer& self, int fd, const std::string&) {
        RawServer::send_all(fd, broken(kEtag));
        // Returning here would close the socket and turn the stall into a break, which would be
        // resumed. Holding it open leaves the client's timeout as the only end.
        self.hold(fd);
    });
    net::Request request;
    request.url = server.base() + "/build";
    net::BodySink sink;
    sink.on_data = [](const char*, std::size_t) { return true; };
    int stalled_reports = 0;
    auto result = net::send_resuming(net::client_with_timeout(2500ms), request, sink,
                                     [&](std::uint64_t n, std::optional<std::uint64_t> total) {
                                         // Adds one for each report that still stands at four
                                         // bytes of ten. A report without a total does not count.
                                         stalled_reports += n == 4 && total == 10u;
                                     });
    // Running out of time is no break of the connection: nothing is asked for again.
    ASSERT_FALSE(result);
    // Decode, where a broken connection gives Body: the kind tells the two ends apart.
    EXPECT_EQ(result.error().kind, net::HttpFailure::Decode);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_GE(stalled_reports, 3) << "the arrival, then about one a second while stalled";
}

TEST(Resume, AKeptPartWithNoTimeLeftAsksForNothingAndFailsAsUnsent) {
    // A fitting answer stands ready, so only the expired deadline can make the call fail.
    RawServer server(reply(partial("bytes 4-9/10", "456789", kEtag)));
    net::Request request;
    request.url = server.base() + "/build";
    request.deadline = std::chrono::steady_clock::now() - 1s;
    net::BodySink sink;
    // Four bytes of ten are held from before, under the same ETag that the server would send.
    const net::Partial kept{4, 10, {"\"v1\"", true}};
    std::vector<std::uint64_t> received;
    auto result = net::send_resuming(
        net::client_with_timeout(10s), request, sink,
        [&](std::uint64_t n, std::optional<std::uint64_t>) { received.push_back(n); }, {3, 10ms},
        &kept);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, net::HttpFailure::Send);
    EXPECT_EQ(server.requests().size(), 0u);
    // The kept bytes are reported once although no request goes out, so the progress starts at 4
    // and not at 0.
    EXPECT_EQ(received, std::vector<std::uint64_t>{4});
}

TEST(Resume, ContentRangeIsReadStrictly) {
    using R = net::ContentRange;
    struct Case {
        const char* value;
        std::optional<R> want;
    };
    // The last position is inclusive and must lie below the total: 0-0/1 is one whole byte, while
    // 4-10/10 points past the final index 9. The unit may differ in case and be followed by extra
    // spaces, but a trailing space is refused, as is an unknown total.
    const Case cases[] = {
        {"bytes 4-9/10", R{4, 9, 10}},   {"Bytes  0-0/1", R{0, 0, 1}},
        {"bytes 4-9/*", std::nullopt},   {"bytes */10", std::nullopt},
        {"bytes 5-4/10", std::nullopt},  {"bytes 4-10/10", std::nullopt},
        {"bytes 4-9/10 ", std::nullopt}, {"bytes -4-9/10", std::nullopt},
        {"items 4-9/10", std::nullopt},  {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(net::parse_content_range(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace zel_test
