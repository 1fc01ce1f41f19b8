// What-if for installing a single-file build, built from the project's HTTP client and SHA-256:
//   buffer  as the installer does it: the body into one buffer reserved from Content-Length,
//           hashed as it arrives, then written whole;
//   stream  each chunk written to a temporary file in the target folder as it arrives and
//           hashed, the file renamed into place once the digest matches.
// Not used by the launcher; it tells what streaming to disk would gain.
//
//   zel-bench-download-whatif buffer|stream URL TOKEN OUT SHA256

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "net/core/files.hpp"
#include "net/service/http.hpp"

using namespace zel_launcher;

namespace {

std::string hex(EVP_MD_CTX* ctx) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    std::string out;
    char b[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(b, sizeof b, "%02x", md[i]);
        out += b;
    }
    return out;
}

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: zel-bench-download-whatif buffer|stream URL TOKEN OUT SHA256\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    const std::filesystem::path out = argv[4];
    net::Request request;
    request.url = argv[2];
    request.bearer_token = argv[3];
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);

    net::BodySink sink;
    std::vector<std::uint8_t> body;
    int fd = -1;
    const std::filesystem::path part = out.string() + ".part";
    if (mode == "buffer") {
        sink.on_start = [&](std::optional<std::uint64_t> n) {
            if (n) body.reserve(static_cast<std::size_t>(*n));
        };
        sink.on_data = [&](const char* p, std::size_t n) {
            body.insert(body.end(), p, p + n);
            return EVP_DigestUpdate(digest, p, n) == 1;
        };
    } else if (mode == "stream") {
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return 1;
        sink.on_data = [&](const char* p, std::size_t n) {
            return write_all(fd, p, n) && EVP_DigestUpdate(digest, p, n) == 1;
        };
    } else {
        return 2;
    }
    auto status = net::send_streaming(net::client(), request, sink);
    if (!status || *status != 200) {
        std::fputs("download failed\n", stderr);
        return 1;
    }
    const bool match = hex(digest) == argv[5];
    EVP_MD_CTX_free(digest);
    if (mode == "buffer") {
        if (!match) return 1;
        if (!net::write_whole_file(out, body)) return 1;
    } else {
        if (::close(fd) != 0 || !match) {
            std::filesystem::remove(part);
            return 1;
        }
        std::filesystem::rename(part, out);
    }
    return 0;
}
