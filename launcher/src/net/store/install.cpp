#include "net/store/install.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "net/core/buffer.hpp"
#include "net/store/digest.hpp"
#include "net/core/files.hpp"
#include "net/core/paths.hpp"
#include "net/store/product_store.hpp"
#include "net/resume.hpp"
#include "net/texts.hpp"
#include "net/zip/extract.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

// An entrypoint of ASCII blanks only names no file: the build's file is started instead.
bool is_ascii_blank(std::string_view s) {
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

// Bodies from this size on are hashed by a helper while they arrive; below it a thread costs
// more than it saves.
constexpr std::uint64_t kBackgroundDigestFrom = std::uint64_t{8} << 20;

// The body arrives into one buffer, reserved from Content-Length, and is hashed as it comes,
// so the integrity check costs no second pass over the build.
struct Download {
    Buffer body;
    BodyDigest digest;
    // The size the body could not be given memory for; 0 while it fits.
    std::uint64_t unfit = 0;

    // Room for the whole announced body, taken before its first byte: a body that cannot be
    // held is not downloaded at all.
    void start(std::optional<std::uint64_t> length) {
        if (!length) return;  // unknown: the body grows as it arrives
        if (*length > SIZE_MAX || !body.reserve(static_cast<std::size_t>(*length))) {
            unfit = *length;
            return;
        }
        if (*length >= kBackgroundDigestFrom) (void)digest.hash_behind(body.data());
    }

    bool take(const char* data, std::size_t size) {
        if (unfit != 0) return false;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        // More than was announced: the block must move, so the helper ends first and the
        // rest is hashed here.
        if (size > body.capacity() - body.size() && !digest.move_ahead()) return false;
        // Out of memory ends the transfer as a body error.
        if (!body.append(bytes, size)) {
            unfit = size > UINT64_MAX - body.size() ? UINT64_MAX : body.size() + size;
            return false;
        }
        return digest.add(bytes, size, body.size());
    }
};

// "body does not fit in memory: N bytes for url (…)", in the form of the client's own texts.
std::string body_too_large(std::uint64_t size, const std::string& url) {
    std::string out = std::string(text::kErrBodyTooLarge) + ": " + std::to_string(size) + " bytes";
    if (!url.empty()) out += " for url (" + url + ")";
    return out;
}

}  // namespace

Result<fs::path> ensure_binary(const Client& client, const fs::path& apps, const std::string& token,
                               const Entitlement& product, const Reporter& report,
                               std::stop_token stop, const StepReporter& step) {
    auto say = [&](const char* text) {
        if (report) report(text);
    };
    if (!product.latest) return fail(ErrorKind::missing, text::kNoBuild);
    const Latest& latest = *product.latest;
    const std::string version = build_version(product);

    // Slug and version name one folder each; a value that would leave the products folder
    // names no place of ours.
    if (!is_plain_name(product.slug)) return fail(ErrorKind::unsafe_value, text::kUnsafePath + product.slug);
    if (!is_plain_name(version)) return fail(ErrorKind::unsafe_value, text::kUnsafePath + version);
    const fs::path dir = product_dir(apps, product.slug, version);

    if (!installed(apps, product.slug, version)) {
        const bool archive = is_zip_name(latest.filename);
        std::optional<fs::path> single_file;
        if (!archive) {
            single_file = confined_path(latest.filename);
            // Saved as the marker, the build would be lost and the folder would look complete.
            if (!single_file || single_file->empty() ||
                is_reserved_top_name(*single_file, kInstalledMarker))
                return fail(ErrorKind::unsafe_value, text::kUnsafePath + latest.filename);
        }

        say(text::kDownloading);
        Request request;
        request.method = "GET";
        request.url = base() + "/api/v1/products/" + product.slug + "/download?version=" + version;
        request.bearer_token = token;
        request.stop = stop;

        Download download;
        if (!download.digest.ready())
            return fail(ErrorKind::other, std::string(text::kReadError) + "sha256");
        BodySink sink;
        sink.on_start = [&](std::optional<std::uint64_t> length) { download.start(length); };
        sink.on_data = [&](const char* data, std::size_t size) { return download.take(data, size); };
        ByteProgress on_bytes;
        if (step)
            on_bytes = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                step(StepProgress{StepProgress::Step::download, received, total});
            };
        auto status = send_resuming(client, request, sink, on_bytes);
        if (!status) {
            if (status.error().kind == HttpFailure::Cancelled)
                return fail(ErrorKind::cancelled, status.error().describe());
            // Once the response head is in, a failure is one of reading the body.
            if (status.error().after_head() && download.unfit != 0)
                return fail(ErrorKind::out_of_memory,
                            text::kReadError + body_too_large(download.unfit, status.error().url));
            if (status.error().after_head())
                return fail(ErrorKind::response, text::kReadError + status.error().describe());
            return fail(ErrorKind::network, text::kDownloadError + status.error().describe());
        }
        if (!is_success(*status))
            return fail(ErrorKind::http_status, text::kServerStatus + status_line(*status));

        say(text::kVerifying);
        EntryProgress on_entry;
        if (step)
            on_entry = [&](std::size_t done, std::size_t total) {
                step(StepProgress{StepProgress::Step::unpack, done, total});
            };
        // An archive starts decoding into memory while its digest is still being computed;
        // nothing reaches the disk before the digest matched, and a mismatch drops it all.
        std::optional<PendingExtraction> unpacking;
        if (archive) unpacking.emplace(std::move(download.body), dir, stop, on_entry);
        const std::optional<std::string> digest = download.digest.hex();
        if (!digest) return fail(ErrorKind::other, std::string(text::kReadError) + "sha256");
        if (*digest != latest.sha256) return fail(ErrorKind::integrity, text::kChecksumMismatch);

        say(text::kInstalling);
        if (auto made = platform::create_folders(dir); !made)
            return fail(ErrorKind::io, text::kFs + made.error());

        Result<void> written = archive ? unpacking->write()
                                       : write_whole_file(dir / *single_file, download.body.span());
        if (!written) return std::unexpected(std::move(written.error()));
        // The marker is written last, so an interrupted install never looks complete. Without
        // it the build still runs now; the next start finds it not installed and fetches it
        // again, which is all a missing marker can cost.
        if (auto marker = write_whole_file(dir / kInstalledMarker, {}); !marker) {
            // Nothing to tell the user: the install itself succeeded.
        }
        download.body = Buffer();
    }

    const std::string& exe_name =
        is_ascii_blank(product.entrypoint) ? latest.filename : product.entrypoint;
    auto relative = confined_path(exe_name);
    if (!relative) return fail(ErrorKind::unsafe_value, text::kUnsafePath + exe_name);
    fs::path exe = dir / *relative;
    if (relative->empty() || !exists_following_links(exe))
        return fail(ErrorKind::missing, text::kExecutableNotFound + exe_name);
    return exe;
}

}  // namespace zel_launcher::net
