#include "net/install.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "net/buffer.hpp"
#include "net/fs_util.hpp"
#include "net/paths.hpp"
#include "net/product_store.hpp"
#include "net/texts.hpp"
#include "net/zip/extract.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

struct DigestDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

Digest new_sha256() {
    Digest ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return nullptr;
    return ctx;
}

std::string finish_hex(EVP_MD_CTX* ctx) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        hex.push_back(kHex[md[i] >> 4]);
        hex.push_back(kHex[md[i] & 0xF]);
    }
    return hex;
}

bool is_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

bool is_zip_name(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
}

bool exists_following_links(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Hashes a body on a helper thread while it still arrives, so receiving and hashing each have
// a core (hashing is the slower of the two). The helper reads only bytes already published,
// from a block that does not move while it runs.
class BackgroundDigest {
  public:
    BackgroundDigest(EVP_MD_CTX* ctx, const std::uint8_t* base) : ctx_(ctx), base_(base) {
        worker_ = std::thread([this] { run(); });
    }
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;
    ~BackgroundDigest() {
        {
            std::lock_guard lock(m_);
            abandoned_ = true;
        }
        cv_.notify_one();
        if (worker_.joinable()) worker_.join();
    }

    // The first `size` bytes of the block hold body bytes.
    void publish(std::size_t size) {
        {
            std::lock_guard lock(m_);
            published_ = size;
        }
        cv_.notify_one();
    }

    // Hashes what is still unhashed and ends the helper; false when the digest failed.
    bool finish() {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_one();
        worker_.join();
        return ok_;
    }

  private:
    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            cv_.wait(lock, [&] { return published_ > hashed_ || done_ || abandoned_; });
            if (abandoned_ || (done_ && published_ == hashed_)) return;
            const std::size_t from = hashed_, to = published_;
            lock.unlock();
            const bool updated = EVP_DigestUpdate(ctx_, base_ + from, to - from) == 1;
            lock.lock();
            hashed_ = to;
            if (!updated) {
                ok_ = false;
                return;
            }
        }
    }

    EVP_MD_CTX* const ctx_;
    const std::uint8_t* const base_;
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t published_ = 0;
    std::size_t hashed_ = 0;
    bool done_ = false;
    bool abandoned_ = false;
    bool ok_ = true;  // written by the helper, read after join
    std::thread worker_;
};

// Bodies from this size on are hashed by a helper while they arrive; below it a thread costs
// more than it saves.
constexpr std::uint64_t kBackgroundDigestFrom = std::uint64_t{8} << 20;

// The body arrives into one buffer, reserved from Content-Length, and is hashed as it comes,
// so the integrity check costs no second pass over the build.
struct Download {
    Buffer body;
    Digest digest = new_sha256();
    // While the reserved block holds the body; declared last, so it ends before the block goes.
    std::optional<BackgroundDigest> helper;

    bool take(const char* data, std::size_t size) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        if (helper && size > body.capacity() - body.size()) {
            // More than was announced: the block must move, so the helper ends first and the
            // rest is hashed here.
            if (!helper->finish()) return false;
            helper.reset();
        }
        // Out of memory ends the transfer as a body error.
        if (!body.append(bytes, size)) return false;
        if (helper) {
            helper->publish(body.size());
            return true;
        }
        return EVP_DigestUpdate(digest.get(), data, size) == 1;
    }

    // Once the last byte is in: the digest as 64 hexadecimal digits, or nullopt on failure.
    std::optional<std::string> hex() {
        if (helper) {
            const bool ok = helper->finish();
            helper.reset();
            if (!ok) return std::nullopt;
        }
        return finish_hex(digest.get());
    }
};

}  // namespace

std::string sha256_hex(std::string_view data) {
    Digest ctx = new_sha256();
    EVP_DigestUpdate(ctx.get(), data.data(), data.size());
    return finish_hex(ctx.get());
}

Result<fs::path> ensure_binary(const Client& client, const std::string& token,
                               const Entitlement& product, const Reporter& report) {
    auto say = [&](const char* text) {
        if (report) report(text);
    };
    if (!product.latest) return std::unexpected(text::kNoBuild);
    const Latest& latest = *product.latest;
    const std::string version = build_version(product);

    // Slug and version name one folder each; a value that would leave the products folder
    // names no place of ours.
    if (!is_plain_name(product.slug)) return std::unexpected(text::kUnsafePath + product.slug);
    if (!is_plain_name(version)) return std::unexpected(text::kUnsafePath + version);
    const fs::path dir = product_dir(product.slug, version);

    if (!installed(product.slug, version)) {
        const bool archive = is_zip_name(latest.filename);
        std::optional<fs::path> single_file;
        if (!archive) {
            single_file = confined_path(latest.filename);
            if (!single_file || single_file->empty())
                return std::unexpected(text::kUnsafePath + latest.filename);
        }

        say(text::kDownloading);
        Request request;
        request.method = "GET";
        request.url = base() + "/api/v1/products/" + product.slug + "/download?version=" + version;
        request.bearer_token = token;

        Download download;
        if (!download.digest) return std::unexpected(std::string(text::kReadError) + "sha256");
        BodySink sink;
        sink.on_start = [&](std::optional<std::uint64_t> length) {
            if (!length || *length > SIZE_MAX) return;
            // Only a hint: when it cannot be had, the body still grows as it arrives.
            if (!download.body.reserve(static_cast<std::size_t>(*length))) return;
            if (*length >= kBackgroundDigestFrom) {
                try {
                    download.helper.emplace(download.digest.get(), download.body.data());
                } catch (const std::system_error&) {
                    // No thread to be had: the body is hashed here as it arrives.
                }
            }
        };
        sink.on_data = [&](const char* data, std::size_t size) { return download.take(data, size); };
        auto status = send_streaming(client, request, sink);
        if (!status) {
            // Once the response head is in, a failure is one of reading the body.
            const HttpFailure kind = status.error().kind;
            const char* prefix = kind == HttpFailure::Body || kind == HttpFailure::Decode
                                     ? text::kReadError
                                     : text::kDownloadError;
            return std::unexpected(prefix + status.error().describe());
        }
        if (!is_success(*status))
            return std::unexpected(text::kServerStatus + status_line(*status));

        say(text::kVerifying);
        const std::optional<std::string> digest = download.hex();
        if (!digest) return std::unexpected(std::string(text::kReadError) + "sha256");
        if (*digest != latest.sha256) return std::unexpected(text::kChecksumMismatch);

        say(text::kInstalling);
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected(text::kFs + platform::os_error_text(ec.value()));

        Result<void> written = archive ? extract_zip(std::move(download.body), dir)
                                       : write_whole_file(dir / *single_file, download.body.span());
        if (!written) return std::unexpected(written.error());
        // The marker is written last, so an interrupted install never looks complete.
        (void)write_whole_file(dir / kInstalledMarker, {});
        download.body = Buffer();
    }

    const std::string& exe_name =
        is_blank(product.entrypoint) ? latest.filename : product.entrypoint;
    auto relative = confined_path(exe_name);
    if (!relative) return std::unexpected(text::kUnsafePath + exe_name);
    fs::path exe = dir / *relative;
    if (relative->empty() || !exists_following_links(exe))
        return std::unexpected(text::kExecutableNotFound + exe_name);
    return exe;
}

}  // namespace zel_launcher::net
