#include "server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

namespace zel_devservice {

namespace {

using json = nlohmann::ordered_json;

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
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !stopping;
}

void json_error(httplib::Response& res, int status, const char* message) {
    res.status = status;
    res.set_content(json{{"error", message}}.dump(), "application/json");
}

// The account named by "authorization: Bearer <token>", or null.
const Account* bearer(const Catalogue& catalogue, const httplib::Request& req) {
    static const std::string prefix = "Bearer ";
    if (!req.has_header("authorization")) return nullptr;
    const std::string value = req.get_header_value("authorization");
    if (value.compare(0, prefix.size(), prefix) != 0) return nullptr;
    return account_by_token(catalogue, value.substr(prefix.size()));
}

void unauthorized(httplib::Response& res) {
    res.set_header("WWW-Authenticate", "Bearer");
    json_error(res, 401, "unauthorized");
}

std::string wrong_digest(std::string digest) {
    if (!digest.empty()) digest[0] = digest[0] == '0' ? '1' : '0';
    return digest;
}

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

struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Streams [0, send) of the build from disk in chunks; the file is never read whole.
httplib::ContentProvider file_provider(std::shared_ptr<OpenFile> file, size_t send) {
    auto buffer = std::make_shared<std::vector<char>>(1 << 20);
    return [file, buffer, send](size_t offset, size_t length, httplib::DataSink& sink) {
        if (offset >= send) return false;  // a truncated answer ends here: close the connection
        size_t want = std::min({length, buffer->size(), send - offset});
        ssize_t n = ::pread(file->fd, buffer->data(), want, static_cast<off_t>(offset));
        if (n <= 0) return false;  // the file shrank or failed since start-up
        return sink.write(buffer->data(), static_cast<size_t>(n));
    };
}

void download(const Catalogue& catalogue, const Faults& faults, const std::atomic<bool>& stopping,
              const httplib::Request& req, httplib::Response& res) {
    const Account* account = bearer(catalogue, req);
    if (!account) return unauthorized(res);
    const std::string slug = req.matches[1];
    const bool has_version = req.has_param("version");
    const std::string version = req.get_param_value("version");

    const Product* product = nullptr;
    for (const auto& p : catalogue.products) {
        if (p.slug == slug && holds(p, *account) && p.build && has_version &&
            build_version(p) == version) {
            product = &p;
            break;
        }
    }
    if (!product) return json_error(res, 404, "no such build");

    if (faults.status != 0) {
        res.status = faults.status;
        res.set_content("fault status\n", "text/plain");
        return;
    }

    auto file = std::make_shared<OpenFile>();
    file->fd = ::open(product->build->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file->fd < 0) return json_error(res, 500, "build file unreadable");

    const size_t size = product->build->size;
    // Only plain names go into the header; anything else could break or inject header text.
    const std::string& name = product->build->filename;
    if (std::none_of(name.begin(), name.end(), [](unsigned char c) {
            return c < 0x20 || c == 0x7f || c == '"' || c == '\\';
        }))
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    if (faults.stall) {
        // The headers go out before the provider is first asked for data.
        res.set_content_provider(size, "application/octet-stream",
                                 [&stopping](size_t, size_t, httplib::DataSink& sink) {
                                     while (!stopping && sink.is_writable()) pause(100, stopping);
                                     return false;
                                 });
    } else if (faults.truncate) {
        // Announce at least one byte so that even an empty build comes out short.
        res.set_content_provider(std::max<size_t>(size, 1), "application/octet-stream",
                                 file_provider(file, size / 2));
    } else {
        res.set_content_provider(size, "application/octet-stream", file_provider(file, size));
    }
}

}  // namespace

void install_routes(httplib::Server& server, const Catalogue& catalogue, const Options& options,
                    const std::atomic<bool>& stopping) {
    const Faults& faults = options.faults;
    server.set_payload_max_length(64 * 1024);

    if (faults.delay_ms > 0) {
        server.set_pre_routing_handler(
            [&faults, &stopping](const httplib::Request&, httplib::Response&) {
                pause(faults.delay_ms, stopping);
                return httplib::Server::HandlerResponse::Unhandled;
            });
    }

    server.Post(
        "/api/v1/auth/login", [&catalogue](const httplib::Request& req, httplib::Response& res) {
            json body = json::parse(req.body, nullptr, false);
            if (body.is_discarded() || !body.is_object() || !body.contains("email") ||
                !body["email"].is_string() || !body.contains("password") ||
                !body["password"].is_string())
                return json_error(res, 400, "expected {\"email\",\"password\"}");
            const Account* account = account_by_login(catalogue, body["email"].get<std::string>(),
                                                      body["password"].get<std::string>());
            if (!account) return json_error(res, 401, "wrong e-mail or password");
            res.set_content(json{{"token", account->token}}.dump(), "application/json");
        });

    server.Get("/api/v1/entitlements",
               [&catalogue, &faults](const httplib::Request& req, httplib::Response& res) {
                   const Account* account = bearer(catalogue, req);
                   if (!account) return unauthorized(res);
                   json list = json::array();
                   for (const auto& p : catalogue.products) {
                       if (holds(p, *account)) list.push_back(entitlement(p, faults));
                   }
                   res.set_content(list.dump(), "application/json");
               });

    server.Get(
        R"(/api/v1/products/([^/]+)/download)",
        [&catalogue, &faults, &stopping](const httplib::Request& req, httplib::Response& res) {
            download(catalogue, faults, stopping, req, res);
        });

    server.Get("/register", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kRegisterPage, "text/html; charset=utf-8");
    });

    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) res.set_content(std::to_string(res.status) + "\n", "text/plain");
    });

    if (!options.quiet) {
        // Method, path and status only: headers carry tokens and bodies carry passwords.
        server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::fprintf(stderr, "zel-devservice: %s %s -> %d\n", req.method.c_str(),
                         req.path.c_str(), res.status);
        });
    }
}

}  // namespace zel_devservice
