#include "net/zip/entry_writer.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string>

#include "net/core/files.hpp"
#include "net/zip/format.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net::zip {

namespace fs = std::filesystem;

namespace {

using Done = PageReturn::Done;
// A large stored entry of an archive in a file is read, checked and written this much at a
// time, through one buffer that stays in the processor's cache between the three: with 8 MiB
// pieces every byte went to memory and back twice more, and the 4 GiB build's extraction took
// over twice as long as bsdtar's (see docs/PERFORMANCE.md).
constexpr std::size_t kCopyPiece = std::size_t{256} << 10;

}  // namespace

Result<void> EntryWriter::write(std::size_t index, Item& item) {
    switch (item.kind) {
        case Item::Kind::skip:
            break;
        case Item::Kind::folder: {
            // A failure here is the next file's to report, as for any folder made on the way.
            (void)platform::create_folders_below(dest_, item.target);
            break;
        }
        case Item::Kind::failed:
            // A failed read comes after its parent folder was made, as for any file.
            if (!item.target.empty()) (void)make_parent(item.target);
            return std::unexpected(std::move(item.error));
        case Item::Kind::file: {
            if (auto way = make_parent(item.target); !way) return way;
            if (auto written = write_file(index, item); !written) return written;
            break;
        }
        case Item::Kind::staged: {
            // The move replaces the name at the target, a link there included, never what it
            // points to.
            if (auto way = make_parent(item.target); !way) return way;
            if (auto moved = platform::replace_file(item.staged, item.target); !moved)
                return fs_failure(moved.error());
            break;
        }
    }
    return {};
}

// Entries come mostly grouped by folder, so one walk per run of siblings is enough.
Result<void> EntryWriter::make_parent(const fs::path& target) {
    fs::path parent = target.parent_path();
    if (parent == last_parent_) return {};
    if (auto made = platform::create_folders_below(dest_, parent); !made) {
        // What cannot be made a real folder is never written through. A plain file in the way
        // stays, and the file's own creation then fails with the system's text for it.
        if (link_on_way(dest_, target)) return fs_failure(made.error());
        return {};
    }
    last_parent_ = std::move(parent);
    return {};
}

Result<void> EntryWriter::write_file(std::size_t index, Item& item) {
    const bool decoded = item.reserved != 0;
    if (!decoded && item.crc_to_check && file_ != nullptr) return copy_stored(index, item);
    std::uint64_t returned = 0;  // of item.reserved, already given back to the budget
    std::size_t done = 0;
    // A block that will be the spare keeps its pages for the next large entry; any other
    // large one gives each written piece back at once, so the next entry can decode meanwhile.
    bool give_back_pieces = false;
    if (decoded && item.content.size() > kPiece) give_back_pieces = !account_.keeps(item.buffer);
    std::uint32_t crc = 0;
    auto progress = [&](std::size_t now) {
        std::size_t freed = 0;
        std::size_t archive_freed = 0;
        if (decoded) {
            if (give_back_pieces) freed = item.buffer.discard(done, now);
        } else {
            const auto piece = item.content.subspan(done, now - done);
            if (item.crc_to_check) crc = libdeflate_crc32(crc, piece.data(), piece.size());
            archive_freed = account_.give_back(piece);
        }
        done = now;
        if (freed == 0 && archive_freed == 0) return;
        freed = static_cast<std::size_t>(std::min<std::uint64_t>(freed, item.reserved - returned));
        returned += freed;
        account_.returned(freed, archive_freed);
    };
    // A small stored entry's bytes go back with its neighbours'; a large one's went back
    // piece by piece as they were written.
    const bool small_stored = !decoded && item.content.size() <= kPiece;
    auto written =
        write_whole_file(item.target, item.content, small_stored ? item.content.size() + 1 : kPiece,
                         small_stored ? std::function<void(std::size_t)>() : progress);
    if (written && item.crc_to_check &&
        (done != item.content.size() || crc != *item.crc_to_check)) {
        // Written, and not the entry's content: it goes as if it had never been written.
        (void)platform::remove_file(item.target);
        written = zip_error(Error(ErrorKind::archive, kInvalidChecksum));
    }

    account_.written(
        index, item.reserved - returned, std::move(item.buffer),
        decoded ? std::nullopt : std::optional<Done>(small_stored ? Done::yes : Done::given_back));
    return written;
}

// A large stored entry of an archive in a file: read a piece at a time into the writer's
// buffer, checked and written from there. Its pages are never mapped into the process, so
// there is nothing of it to give back; they count as given back, as when they were.
Result<void> EntryWriter::copy_stored(std::size_t index, Item& item) {
    if (!copy_piece_.reserve(kCopyPiece)) return out_of_memory(std::string(text::kZip) + kIoError);
    const std::uint64_t from = static_cast<std::uint64_t>(item.content.data() - archive_.data());
    const std::uint64_t size = item.content.size();
    const std::span<std::uint8_t> piece(copy_piece_.data(), kCopyPiece);
    std::uint32_t crc = 0;
    Result<void> result;
    {
        auto out = platform::OutFile::create_new(item.target);
        if (!out) return fs_failure(out.error());
        for (std::uint64_t done = 0; done < size && result;) {
            if (cancel_.stop_requested()) {
                result = fail(ErrorKind::cancelled, "cancelled");
                break;
            }
            const auto want = piece.first(
                static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPiece, size - done)));
            auto read = file_->read_at(from + done, want);
            if (!read || *read == 0) {
                // The download file changed under us, or the disk failed to read it.
                result = zip_error(Error(
                    ErrorKind::io,
                    std::string(kIoError) + (read ? "unexpected end of file" : read.error())));
                break;
            }
            const auto bytes = want.first(*read);
            crc = libdeflate_crc32(crc, bytes.data(), bytes.size());
            if (auto written = out->write(bytes); !written) {
                result = fs_failure(written.error());
                break;
            }
            done += bytes.size();
            account_.returned(0, bytes.size());
        }
        if (result) {
            if (auto closed = out->close(); !closed) result = fs_failure(closed.error());
        }
    }
    if (result && crc != *item.crc_to_check) {
        // Written, and not the entry's content: it goes as if it had never been written.
        (void)platform::remove_file(item.target);
        result = zip_error(Error(ErrorKind::archive, kInvalidChecksum));
    }
    account_.written(index, 0, Buffer(), Done::given_back);
    return result;
}

namespace {

std::unexpected<Error> stopped() {
    return fail(ErrorKind::cancelled, "stopped");
}

// A stored entry's content is its data: copied a written piece at a time as it comes.
Result<std::uint64_t> copy_arriving(std::uint64_t size, const GrowingInput& input,
                                    const PieceSink& sink) {
    std::span<const std::uint8_t> in;
    bool last = false;
    std::size_t at = 0;
    while (!last) {
        if (!input(at, in, last)) return stopped();
        for (; at < in.size(); at += std::min(kWritePiece, in.size() - at))
            if (!sink(in.subspan(at, std::min(kWritePiece, in.size() - at)))) return stopped();
    }
    if (at != size)
        return fail(ErrorKind::archive, std::string(kIoError) + "Compressed data is truncated");
    return at;
}

// Deflate64 decodes only whole: once all of its data is there.
Result<std::uint64_t> decode_whole(const EntryInfo& info, const GrowingInput& input,
                                   const PieceSink& sink) {
    std::span<const std::uint8_t> in;
    bool last = false;
    while (!last)
        if (!input(in.size(), in, last)) return stopped();
    Buffer whole;
    if (auto decoded = decode_into(info.method, info.flags, in, info.uncompressed_size, whole);
        !decoded)
        return std::unexpected(std::move(decoded.error()));
    for (std::size_t at = 0; at < whole.size(); at += kWritePiece)
        if (!sink(whole.span().subspan(at, std::min(kWritePiece, whole.size() - at))))
            return stopped();
    return in.size();
}

Result<std::uint64_t> decode_staged(const EntryInfo& info, bool sizes_known,
                                    const GrowingInput& input, std::uint64_t limit, Buffer& piece,
                                    const PieceSink& sink) {
    if (is_encrypted(info.flags, info.method))
        return fail(ErrorKind::archive,
                    std::string(kUnsupported) + "Password required to decrypt file");
    // Where the data of a stored or Deflate64 entry ends, only its size tells.
    const bool decodable = info.method == kStored || info.method == kDeflate64
                               ? sizes_known
                               : method_supported(info.method);
    if (!decodable)
        return fail(ErrorKind::archive,
                    std::string(kUnsupported) + "Compression method not supported");
    try {
        switch (info.method) {
            case kStored:
                if (info.compressed_size != info.uncompressed_size)
                    return fail(ErrorKind::archive,
                                std::string(kInvalid) + "Stored entry sizes differ");
                return copy_arriving(info.compressed_size, input, sink);
            case kDeflate64:
                return decode_whole(info, input, sink);
            default:
                return decode_arriving(
                    info.method, info.flags, input,
                    sizes_known ? std::optional(info.uncompressed_size) : std::nullopt, limit,
                    piece, sink);
        }
    } catch (const std::bad_alloc&) {
        return out_of_memory(kIoError);
    }
}

}  // namespace

Staged stage(const EntryInfo& info, bool sizes_known, const GrowingInput& input,
             std::uint64_t limit, const fs::path& path, Buffer& piece, const std::stop_token& stop,
             const std::stop_token& cancel) {
    Staged staged;
    {
        auto out = platform::OutFile::create_new(path);
        if (!out) {
            staged.file = fs_failure(out.error());
            return staged;
        }
        std::optional<Error> write_failure;
        const PieceSink sink = [&](std::span<const std::uint8_t> bytes) {
            staged.crc32 = crc32(staged.crc32, bytes);
            staged.size += bytes.size();
            if (!write_failure)
                if (auto written = out->write(bytes); !written)
                    write_failure = fs_error(written.error());
            // An entry of unknown size that cannot be written is still decoded to find its end.
            return (!write_failure || !sizes_known) && !stop.stop_requested() &&
                   !cancel.stop_requested();
        };
        auto read = decode_staged(info, sizes_known, input, limit, piece, sink);
        if (read) staged.used = *read;
        if (write_failure) {
            staged.file = std::unexpected(std::move(*write_failure));
        } else if (!read) {
            staged.file = read.error().kind == ErrorKind::cancelled
                              ? fail(ErrorKind::cancelled, "cancelled")
                              : zip_error(read.error());
        } else if (sizes_known && staged.crc32 != info.crc32) {
            staged.file = zip_error(Error(ErrorKind::archive, kInvalidChecksum));
        } else if (auto closed = out->close(); !closed) {
            staged.file = fs_failure(closed.error());
        }
    }  // closed here at the latest, before it is removed
    if (!staged.file) (void)platform::remove_file(path);
    return staged;
}

bool can_stage(const EntryInfo& info) {
    if (is_encrypted(info.flags, info.method) || is_folder_name(info.name) ||
        !method_supported(info.method))
        return false;
    if (info.method == kStored) return info.compressed_size == info.uncompressed_size;
    const auto bound = max_decoded_size(info.method, info.compressed_size);
    return bound && info.uncompressed_size <= *bound;
}

Result<void> stage(const File& file, const fs::path& path, Buffer& piece,
                   const std::stop_token& stop, const std::stop_token& cancel) {
    if (!piece.reserve(kStagedPiece)) return out_of_memory(std::string(text::kZip) + kIoError);
    const std::span<const std::uint8_t> data = file.compressed();
    const GrowingInput whole = [data](std::uint64_t, std::span<const std::uint8_t>& in,
                                      bool& last) {
        in = data;
        last = true;
        return true;
    };
    return stage(file.info(), true, whole, file.info().uncompressed_size, path, piece, stop, cancel)
        .file;
}

}  // namespace zel_launcher::net::zip
