/*
 * Answers the launcher's HTTP requests from a loaded catalogue: a login yields a token, and that
 * token opens the list of held products and their downloads. install_routes registers handlers
 * that keep references to the catalogue, the options and the stop flag, so all three must outlive
 * the server. A download checks the token, finds the build, settles the range and then hands
 * httplib a content provider, which runs after the handler has returned and therefore shares
 * ownership of the open file. Two atomic counters, shared by all requests, decide which answers
 * the counted faults spoil.
 */
#include "server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace zel_devservice {

namespace {

using json = nlohmann::ordered_json;

// Served as it stands, whatever catalogue is loaded. The demo address is written out in the text,
// so a change to kDemoEmail has to be repeated here.
const char* const kRegisterPage = R"(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<title>zel — регистрация</title>
<style>
body { background: #0a0a0c; color: #f4f4f6; font-family: sans-serif; margin: 4em auto; max-width: 32em; }
p { color: #9a9aa0; }
</style>
</head>
<body>
<h1>Регистрация</h1>
<p>Это локальный сервис разработки zel. Регистрация здесь не ведётся: учётные записи
заданы в catalogue.json.</p>
<p>Демо-аккаунт: demo@zel.local</p>
</body>
</html>
)";

// Sleeps up to ms milliseconds, waking early when the service stops. False when stopping.
bool pause(int ms, const std::atomic<bool>& stopping) {
    // The steady clock keeps the wait right when the system time is changed. Sleeping in steps of
    // 20 ms bounds how late a stop is noticed, and a wait can overshoot by about a step: 45 ms
    // takes three steps, about 60 ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !stopping;
}

void json_error(httplib::Response& res, int status, const char* message) {
    res.status = status;
    // dump() escapes the message, which the login error needs because it contains quotation marks.
    res.set_content(json{{"error", message}}.dump(), "application/json");
}

// The account named by "authorization: Bearer <token>", or null.
const Account* bearer(const Catalogue& catalogue, const httplib::Request& req) {
    static const std::string prefix = "Bearer ";
    if (!req.has_header("authorization")) return nullptr;
    const std::string value = req.get_header_value("authorization");
    // The match is exact, including case and the single space, so "bearer abc" is refused. A value
    // shorter than the prefix fails here too, which keeps the substr below within the string.
    if (value.compare(0, prefix.size(), prefix) != 0) return nullptr;
    return account_by_token(catalogue, value.substr(prefix.size()));
}

void unauthorized(httplib::Response& res) {
    res.set_header("WWW-Authenticate", "Bearer");
    json_error(res, 401, "unauthorized");
}

std::string wrong_digest(std::string digest) {
    // Changes one digit, so the result keeps its length and stays valid hex but cannot equal the
    // real digest: "9f..." becomes "0f..." and "0a..." becomes "1a...".
    if (!digest.empty()) digest[0] = digest[0] == '0' ? '1' : '0';
    return digest;
}

// Missing values are shown in two ways: version and latest are present as null, while entrypoint
// is left out altogether. Keys appear in the order they are added, because json is the ordered
// variant here.
json entitlement(const Product& p, const Faults& faults) {
    json e = {{"slug", p.slug}, {"name", p.name}};
    e["version"] = p.version ? json(*p.version) : json(nullptr);
    if (p.entrypoint) e["entrypoint"] = *p.entrypoint;
    if (p.build) {
        e["latest"] = {{"filename", p.build->filename},
                       {"size", p.build->size},
                       {"sha256", faults.digest ? wrong_digest(p.build->sha256) : p.build->sha256}};
    } else {
        e["latest"] = nullptr;
    }
    return e;
}

// Closes the descriptor when the last content provider holding it is gone. It is shared through a
// shared_ptr and must not be copied, since each copy would close the same descriptor.
struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// The build's bytes [first, first + send) from disk, in chunks; the file is never read whole.
// A rebuilt answer reads as another build of the same size. With a rate, the chunks are paced
// so that no more than rate bytes a second leave.
httplib::ContentProvider file_provider(std::shared_ptr<OpenFile> file, size_t first, size_t send,
                                       bool rebuilt, long rate_kib,
                                       const std::atomic<bool>& stopping) {
    // The provider is stored as a copyable function object, so its buffer and start time sit
    // behind shared pointers and copies go on with the same state. There is one buffer of 1 MiB
    // for each provider.
    auto buffer = std::make_shared<std::vector<char>>(1 << 20);
    const double rate = static_cast<double>(rate_kib) * 1024.0;
    auto started = std::make_shared<std::chrono::steady_clock::time_point>();
    return [file, buffer, first, send, rebuilt, rate, started, &stopping](
               size_t offset, size_t length, httplib::DataSink& sink) {
        if (offset >= send) return false;  // a cut answer ends here: close the connection
        size_t want = std::min({length, buffer->size(), send - offset});
        // A rate of 0 skips the pacing. Otherwise 100 KiB a second gives chunks of 5120 bytes,
        // each due 0.05 s after the one before; at 1 KiB a second the floor of 1024 bytes applies,
        // so one chunk leaves each second.
        if (rate > 0) {
            // Chunks of a twentieth of a second keep the pace even.
            want = std::min(want, std::max<size_t>(static_cast<size_t>(rate / 20), 1024));
            if (offset == 0) *started = std::chrono::steady_clock::now();
            // Due times are counted from the start of the answer, not from the last chunk, so
            // rounding does not add up and a late chunk shortens the next wait.
            const auto due =
                *started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>((offset + want) / rate));
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                due - std::chrono::steady_clock::now());
            if (wait.count() > 0 && !pause(static_cast<int>(wait.count()), stopping)) return false;
        }
        // offset counts from the start of this answer, so first is added to get the place in the
        // file. A short read does no harm: httplib moves on by the bytes written and asks again
        // from there.
        ssize_t n = ::pread(file->fd, buffer->data(), want, static_cast<off_t>(first + offset));
        if (n <= 0) return false;  // the file shrank or failed since start-up
        // Alters each byte without regard to its position, so a range of the rebuilt file agrees
        // with the same bytes of the whole rebuilt file.
        if (rebuilt)
            for (ssize_t i = 0; i < n; ++i) (*buffer)[static_cast<size_t>(i)] ^= 0x5A;
        return sink.write(buffer->data(), static_cast<size_t>(n));
    };
}

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t t) {
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[64];
    // The day and month names follow the C library's locale, so a call to setlocale in this
    // program could put names into the header that HTTP does not allow.
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// The one range of "bytes=N-" or "bytes=N-M" as first and last byte (the last may lie beyond
// the file); nothing for every other form, which is then served whole.
std::optional<std::pair<std::uint64_t, std::uint64_t>> single_range(const std::string& value) {
    const std::string prefix = "bytes=";
    if (value.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string_view asked = std::string_view(value).substr(prefix.size());
    const auto dash = asked.find('-');
    // Refuses the suffix form "bytes=-500", where the dash comes first, and lists such as
    // "bytes=0-1,5-6".
    if (dash == std::string_view::npos || dash == 0 || asked.find(',') != std::string_view::npos)
        return std::nullopt;
    // The full text must be digits that fit 64 bits. This also catches a second dash: in
    // "bytes=5-9-12" the text after the first dash is "9-12", which fails the end check.
    auto digits = [](std::string_view text) -> std::optional<std::uint64_t> {
        std::uint64_t v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc{} || end != text.data() + text.size() || text.empty())
            return std::nullopt;
        return v;
    };
    const auto first = digits(asked.substr(0, dash));
    if (!first) return std::nullopt;
    // An open end becomes the largest value, which download() cuts down to the last byte of the
    // file.
    if (dash + 1 == asked.size()) return std::pair{*first, UINT64_MAX};
    const auto last = digits(asked.substr(dash + 1));
    // A reversed range such as "bytes=9-5" counts as no range, while equal ends ask for one byte.
    if (!last || *last < *first) return std::nullopt;
    return std::pair{*first, *last};
}

void download(const Catalogue& catalogue, const Options& options, std::atomic<int>& answers,
              std::atomic<int>& ranged_answers, const std::atomic<bool>& stopping,
              const httplib::Request& req, httplib::Response& res) {
    const Faults& faults = options.faults;
    const Serving& serving = options.serving;
    // httplib would answer a Range itself and knows nothing of If-Range: this route decides.
    // The request object is the server's own, only handed to us as const.
    const_cast<httplib::Request&>(req).ranges.clear();

    const Account* account = bearer(catalogue, req);
    if (!account) return unauthorized(res);
    const std::string slug = req.matches[1];
    const bool has_version = req.has_param("version");
    const std::string version = req.get_param_value("version");

    const Product* product = nullptr;
    for (const auto& p : catalogue.products) {
        // A product that is unknown, not held, without a build or of another version falls through
        // to the same 404, so the answer does not tell which it was. A request without the version
        // parameter matches nothing.
        if (p.slug == slug && holds(p, *account) && p.build && has_version &&
            build_version(p) == version) {
            product = &p;
            break;
        }
    }
    if (!product) return json_error(res, 404, "no such build");

    // Comes after the token and the lookup, so 401 and 404 still appear as usual, and before the
    // counter, so these answers use up none of the drop count.
    if (faults.status != 0) {
        res.status = faults.status;
        res.set_content("fault status\n", "text/plain");
        return;
    }

    auto file = std::make_shared<OpenFile>();
    file->fd = ::open(product->build->path.c_str(), O_RDONLY | O_CLOEXEC);
    // The time is read from the open descriptor, so it belongs to the file being sent even if the
    // path is replaced meanwhile.
    struct stat st {};
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0)
        return json_error(res, 500, "build file unreadable");

    // fetch_add returns the old value, so simultaneous downloads get different numbers. Range
    // requests count as well, even those that end in 416 below.
    const int answer = answers.fetch_add(1);  // 0 for the first download answered
    const bool rebuilt = faults.rebuild && answer > 0;
    // Validators of the build: its digest, and the file's time (a rebuilt one is newer).
    const std::string etag =
        "\"" + product->build->sha256.substr(0, 32) + (rebuilt ? "-rebuilt" : "") + "\"";
    const std::string last_modified = http_date(st.st_mtime + (rebuilt ? 3600 : 0));
    // The validators are set before the range is looked at, so that whole, partial and 416 answers
    // carry them alike.
    res.set_header("Last-Modified", last_modified);
    if (serving.etag) res.set_header("ETag", etag);
    if (serving.ranges) res.set_header("Accept-Ranges", "bytes");

    // The size read at start-up, which matches the digest in the entitlement list, and not the
    // size in st. If the file has shrunk since, the provider runs out of bytes and the connection
    // closes.
    const size_t size = product->build->size;
    size_t first = 0;
    size_t length = size;
    res.status = 200;
    if (serving.ranges && req.has_header("Range")) {
        const auto range = single_range(req.get_header_value("Range"));
        bool current = true;  // no If-Range, or one that names this very build
        if (req.has_header("If-Range")) {
            const std::string named = req.get_header_value("If-Range");
            // Both validators are compared as exact text. After a rebuild neither matches the
            // earlier one, so a resumed download gets the whole new build with status 200 instead
            // of a tail that does not fit.
            current = (serving.etag && named == etag) || named == last_modified;
        }
        if (range && current) {
            // With an empty build every range ends here, so size - 1 below cannot wrap around.
            if (range->first >= size) {
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                return json_error(res, 416, "range not satisfiable");
            }
            first = range->first;
            // For a build of 1000 bytes, "bytes=500-" gives last = 999 and length = 500.
            const size_t last = std::min<std::uint64_t>(range->second, size - 1);
            length = last - first + 1;
            res.status = 206;
            using RangeFault = Faults::RangeFault;
            // The counter moves only when a range fault is set and the range can be served. With
            // bad_ranges at 1, the first such answer reads 0 and is spoiled, and the next reads 1
            // and is correct.
            const RangeFault fault =
                faults.range != RangeFault::none && ranged_answers.fetch_add(1) < faults.bad_ranges
                    ? faults.range
                    : RangeFault::none;
            // These values alter the header alone; the body still starts at first. For bytes 500
            // to 999 of 1000, elsewhere announces 501-999/1000 and other_total announces
            // 500-1000/1001.
            const size_t shown_first = fault == RangeFault::elsewhere ? first + 1 : first;
            const size_t shown_total = fault == RangeFault::other_total ? size + 1 : size;
            const size_t shown_last = fault == RangeFault::other_total ? size : last;
            res.set_header("Content-Range", "bytes " + std::to_string(shown_first) + "-" +
                                                std::to_string(shown_last) + "/" +
                                                std::to_string(shown_total));
            if (fault == RangeFault::no_etag) res.headers.erase("ETag");
            if (fault == RangeFault::no_range) res.headers.erase("Content-Range");
            if (fault == RangeFault::other_etag) {
                // set_header adds a further header instead of replacing one, so without the erase
                // both tags would be sent.
                res.headers.erase("ETag");
                res.set_header("ETag", "\"another-build\"");
            }
            if (fault == RangeFault::short_body) {
                // Sent in chunks, so the body can end cleanly half-way through the range.
                auto inner =
                    file_provider(file, first, length / 2, rebuilt, serving.rate_kib, stopping);
                // A chunked provider has to know by itself when it is finished, so the bytes sent
                // are counted here, in shared storage that copies of the lambda have in common.
                auto sent = std::make_shared<size_t>(0);
                const size_t send = length / 2;
                res.set_chunked_content_provider(
                    "application/octet-stream",
                    [inner, sent, send](size_t, httplib::DataSink& sink) mutable {
                        // done() writes the regular end of a chunked body, so the client sees a
                        // complete answer that is too short, not a broken connection. A range of
                        // one byte has send = 0 and ends at once.
                        if (*sent >= send) {
                            sink.done();
                            return true;
                        }
                        // The file provider returns only success or failure, so its writes go
                        // through this sink to be counted. The lambdas may capture by reference
                        // because inner uses the sink only during the call below.
                        httplib::DataSink counting;  // sees what the file provider wrote
                        counting.write = [&](const char* d, size_t n) {
                            *sent += n;
                            return sink.write(d, n);
                        };
                        counting.is_writable = [&] { return sink.is_writable(); };
                        return inner(*sent, send - *sent, counting);
                    });
                // Leaves before the code below, so a short or long range body takes precedence
                // over the stall, truncate and drop faults and carries no Content-Disposition.
                return;
            }
            if (fault == RangeFault::long_body) {
                // The range, then bytes of no file, all announced in Content-Length.
                constexpr size_t kExtra = 4096;
                auto inner =
                    file_provider(file, first, length, rebuilt, serving.rate_kib, stopping);
                res.set_content_provider(
                    length + kExtra, "application/octet-stream",
                    [inner, length](size_t offset, size_t want, httplib::DataSink& sink) mutable {
                        // A request that crosses the end of the range is cut there, and the filler
                        // starts with the next call. A range of 500 bytes is announced as 4596:
                        // offsets 0 to 499 come from the file, 500 to 4595 are filler.
                        if (offset < length)
                            return inner(offset, std::min(want, length - offset), sink);
                        const std::string tail(want, 'X');
                        return sink.write(tail.data(), tail.size());
                    });
                return;
            }
        }
    }

    // Only plain names go into the header; anything else could break or inject header text.
    const std::string& name = product->build->filename;
    // The parameter is unsigned so that the bytes of UTF-8 names count as large values, not as
    // negative ones below 0x20. A refused name costs only the header; the build is still sent.
    if (std::none_of(name.begin(), name.end(), [](unsigned char c) {
            return c < 0x20 || c == 0x7f || c == '"' || c == '\\';
        }))
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    const long rate = serving.rate_kib;
    // The first fault that applies wins: stall, then truncate, then drop.
    if (faults.stall) {
        // The headers go out before the provider is first asked for data.
        res.set_content_provider(length, "application/octet-stream",
                                 [&stopping](size_t, size_t, httplib::DataSink& sink) {
                                     while (!stopping && sink.is_writable()) pause(100, stopping);
                                     return false;
                                 });
    } else if (faults.truncate) {
        // Announce at least one byte so that even an empty build comes out short.
        res.set_content_provider(std::max<size_t>(length, 1), "application/octet-stream",
                                 file_provider(file, first, length / 2, rebuilt, rate, stopping));
    } else {
        // With a drop count of 2 and 1000 bytes, the first answer announces 1000 and closes after
        // 500. A resume from 500 announces the other 500 and closes after 250, and the third
        // answer, from 750, is complete.
        const bool drop = answer < faults.drop;
        res.set_content_provider(
            length, "application/octet-stream",
            file_provider(file, first, drop ? length / 2 : length, rebuilt, rate, stopping));
    }
}

}  // namespace

// Call it before the server starts listening. It returns before the first request, so the counters
// are held by shared pointers inside the download handler.
void install_routes(httplib::Server& server, const Catalogue& catalogue, const Options& options,
                    const std::atomic<bool>& stopping) {
    const Faults& faults = options.faults;
    // Limits request bodies, of which the login is the only one read here; the size of a download
    // is not affected.
    server.set_payload_max_length(64 * 1024);
    // Download answers so far; the drop and rebuild faults count them.
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto ranged_answers = std::make_shared<std::atomic<int>>(0);

    if (faults.delay_ms > 0) {
        server.set_pre_routing_handler(
            [&faults, &stopping](const httplib::Request&, httplib::Response&) {
                pause(faults.delay_ms, stopping);
                // Unhandled passes the request on to its normal route. That also happens when a
                // stop cuts the wait short.
                return httplib::Server::HandlerResponse::Unhandled;
            });
    }

    server.Post(
        "/api/v1/auth/login", [&catalogue](const httplib::Request& req, httplib::Response& res) {
            // With exceptions switched off, bad JSON comes back as a discarded value, which the
            // next check turns into a 400.
            json body = json::parse(req.body, nullptr, false);
            // The order matters: contains() comes before the lookup because [] on a non-const
            // object would insert the missing key, and is_string() guards the get calls below,
            // which throw on another type.
            if (body.is_discarded() || !body.is_object() || !body.contains("email") ||
                !body["email"].is_string() || !body.contains("password") ||
                !body["password"].is_string())
                return json_error(res, 400, "expected {\"email\",\"password\"}");
            const Account* account = account_by_login(catalogue, body["email"].get<std::string>(),
                                                      body["password"].get<std::string>());
            // An unknown address and a wrong password get the same answer, so it does not show
            // which accounts exist.
            if (!account) return json_error(res, 401, "wrong e-mail or password");
            res.set_content(json{{"token", account->token}}.dump(), "application/json");
        });

    server.Get("/api/v1/entitlements",
               [&catalogue, &faults](const httplib::Request& req, httplib::Response& res) {
                   const Account* account = bearer(catalogue, req);
                   if (!account) return unauthorized(res);
                   // Starts as an array so that an account holding nothing gets [] and not null.
                   json list = json::array();
                   for (const auto& p : catalogue.products) {
                       if (holds(p, *account)) list.push_back(entitlement(p, faults));
                   }
                   res.set_content(list.dump(), "application/json");
               });

    // The group takes one path segment, and download() reads it as matches[1].
    server.Get(R"(/api/v1/products/([^/]+)/download)",
               [&catalogue, &options, answers, ranged_answers, &stopping](
                   const httplib::Request& req, httplib::Response& res) {
                   download(catalogue, options, *answers, *ranged_answers, stopping, req, res);
               });

    server.Get("/register", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kRegisterPage, "text/html; charset=utf-8");
    });

    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // httplib also calls this for error answers the routes made themselves; the test for an
        // empty body leaves their JSON alone and fills in only bare ones, such as an unknown path.
        if (res.body.empty()) res.set_content(std::to_string(res.status) + "\n", "text/plain");
    });

    if (!options.quiet) {
        // Method, path and status only: headers carry tokens and bodies carry passwords.
        // A range asked for is told too: it shows what a resumed download fetched.
        server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            const std::string range = req.get_header_value("Range");
            // Without a Range header the last three strings are empty and the line ends at the
            // status; with one it ends like "-> 206 (bytes=500-)".
            std::fprintf(stderr, "zel-devservice: %s %s -> %d%s%s%s\n", req.method.c_str(),
                         req.path.c_str(), res.status, range.empty() ? "" : " (", range.c_str(),
                         range.empty() ? "" : ")");
        });
    }
}

}  // namespace zel_devservice
