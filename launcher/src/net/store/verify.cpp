/*
 * Compares an installed version with the file list kept for it and sorts the files that fail into
 * damaged and missing. The entry by slug and version checks the names, loads the list and hands
 * over to the check by folder, which a caller with its own list can also enter directly. There
 * each file passes cheap tests first (the folders on its way, its kind, its size), and its content
 * is read only when they hold. The verdict starts as uncheckable and changes only after the last
 * file, so an early return needs no verdict of its own.
 */
#include "net/store/verify.hpp"

#include <unordered_map>

#include "net/core/paths.hpp"
#include "net/core/texts.hpp"
#include "net/store/product_store.hpp"
#include "net/zip/reader.hpp"
#include "platform/platform.hpp"
#include "platform/sha256.hpp"
#include "platform/tree.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

// One buffer of this size (1 MiB) serves all files; it also bounds how much is read between two
// looks at the stop request.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

enum class State { fine, damaged, missing };

// Whether every folder between the version folder and the file is a real folder; answers
// are kept, as a build's files share their folders.
class WayToFiles {
  public:
    explicit WayToFiles(fs::path root) : root_(std::move(root)) {}

    // missing when a folder on the way is absent, damaged when one is a link or a file.
    State way_to(const fs::path& relative) {
        fs::path at = root_;
        State state = State::fine;
        for (auto part = relative.begin(); part != relative.end();) {
            const fs::path& name = *part;
            if (++part == relative.end()) break;  // the file itself
            at /= name;
            // The emplaced kind is only a placeholder: a new key is filled from the disk on the
            // next line, a known one keeps its earlier answer.
            auto [known, fresh] = kinds_.emplace(at.native(), platform::FileKind::none);
            if (fresh) known->second = platform::link_status(at).kind;
            if (known->second == platform::FileKind::none) return State::missing;
            if (known->second != platform::FileKind::folder) state = State::damaged;
            if (state != State::fine) return state;
        }
        // A file directly in the version folder has no folder on its way, so the loop ends at once
        // and the answer is fine.
        return state;
    }

  private:
    fs::path root_;
    std::unordered_map<fs::path::string_type, platform::FileKind> kinds_;
};

}  // namespace

Result<FileCheck> check_files(const fs::path& apps, std::string_view slug, std::string_view version,
                              std::stop_token stop, const CheckProgress& progress) {
    FileCheck check;
    // Both names become parts of a path below, so they are refused before anything on the disk is
    // touched.
    if (!is_plain_name(slug) || !is_plain_name(version) || is_store_name(version))
        return fail(ErrorKind::unsafe_value,
                    text::kUnsafePath + std::string(slug) + "/" + std::string(version));
    const fs::path product_folder = apps / platform::path_from_utf8(slug);
    auto list = read_file_list(product_folder, version);
    if (!list) return check;  // uncheckable
    // A link in the version's place is no version of ours: nothing is read through it.
    if (!is_version_folder(apps, slug, version)) {
        // The list goes back even though nothing was checked, which leaves the verdict uncheckable
        // but the listed files known.
        check.list = std::move(*list);
        return check;
    }
    return check_listed_files(product_dir(apps, slug, version), std::move(*list), std::move(stop),
                              progress);
}

Result<FileCheck> check_listed_files(const fs::path& dir, FileList list, std::stop_token stop,
                                     const CheckProgress& progress) {
    FileCheck check;
    check.list = std::move(list);
    if (platform::link_status(dir).kind != platform::FileKind::folder) return check;

    std::uint64_t total = 0, done = 0;
    for (const ListedFile& f : check.list.files) total += f.size;
    if (progress) progress(0, total);

    WayToFiles folders(dir);
    std::vector<std::uint8_t> piece(kReadPiece);
    for (const ListedFile& f : check.list.files) {
        // Asked for each file as well as for each piece, since files found missing or damaged
        // early never reach the reading loop.
        if (stop.stop_requested()) return fail(ErrorKind::cancelled, text::kErrCancelled);
        State state = folders.way_to(f.relative);
        const fs::path path = dir / f.relative;
        if (state == State::fine) {
            const platform::FileStatus status = platform::link_status(path);
            if (status.kind == platform::FileKind::none)
                state = State::missing;
            else if (status.kind != platform::FileKind::file || status.size != f.size)
                state = State::damaged;
        }
        std::uint64_t read = 0;
        if (state == State::fine) {
            auto in = platform::InFile::open(path);
            std::uint32_t crc = 0;
            platform::Sha256 digest;
            // The size is compared again on the opened file, as it may have changed since its
            // status was taken.
            bool ok =
                in.has_value() && in->size() == f.size && (!check.list.sha256 || digest.ready());
            while (ok) {
                if (stop.stop_requested()) return fail(ErrorKind::cancelled, text::kErrCancelled);
                auto n = in->read(piece);
                if (!n) ok = false;
                // The end of the file leaves ok as it is; a file that ended early is caught below
                // by its byte count.
                if (!n || *n == 0) break;
                const std::span<const std::uint8_t> bytes(piece.data(), *n);
                read += *n;
                if (read > f.size) ok = false;
                if (check.list.sha256)
                    ok = ok && digest.update(bytes.data(), bytes.size());
                else
                    crc = zip::crc32(crc, bytes);
                if (progress) progress(done + std::min(read, f.size), total);
            }
            // An empty file passes with nothing read: 0 bytes match size 0, and the CRC-32 of no
            // data is 0.
            if (ok && read == f.size) {
                if (check.list.sha256) {
                    auto hex = digest.finish_hex();
                    ok = hex && *hex == *check.list.sha256;
                } else {
                    ok = crc == f.crc32;
                }
            } else {
                ok = false;
            }
            if (!ok) state = State::damaged;
        }
        // The listed size counts whatever was really read, so done ends at total. With files of
        // 100 and 50 bytes and the first one missing, the next line reports 100 of 150.
        done += f.size;
        if (progress && read != f.size) progress(done, total);
        if (state == State::damaged) check.damaged.push_back(f);
        if (state == State::missing) check.missing.push_back(f);
    }
    // A list without files ends as fine, since nothing was found wrong.
    check.verdict = check.damaged.empty() && check.missing.empty() ? FileCheck::Verdict::fine
                                                                   : FileCheck::Verdict::damaged;
    return check;
}

}  // namespace zel_launcher::net
