// Reads arbitrary bytes as an archive the way extraction does, all in memory: open it, check
// each entry, confine its name, decode its content. Nothing touches the disk, so the reader and
// the seven decoders get thousands of inputs a second; zip_extract_fuzz.cpp covers the writing.
//
// Beyond "no crash, no sanitizer report":
// - every error is one of the reader's own texts;
// - a confined name is a relative path with no ".." step, no root, and no separator, colon or
//   trailing dot or blank left inside a step;
// - an entry decodes the same into a fresh buffer (read) as into the scratch buffer that is
//   reused from entry to entry and input to input (read_into, which extraction uses), and to
//   exactly its declared size;
// - the walk of local headers over the same bytes never asks for bytes it was given, never goes
//   back, and ends.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "net/core/buffer.hpp"
#include "net/core/paths.hpp"
#include "net/zip/local_walk.hpp"
#include "net/zip/reader.hpp"

namespace {

namespace zip = zel_launcher::net::zip;

void check_error(const std::string& error) {
    for (std::string_view known :
         {zip::kInvalid, zip::kUnsupported, zip::kIoError, zip::kInvalidChecksum}) {
        if (error.starts_with(known)) return;
    }
    std::abort();
}

void check_confined(const std::filesystem::path& relative) {
    if (relative.has_root_name() || relative.has_root_directory()) std::abort();
    for (const auto& step : relative) {
        const std::string& s = step.native();
        if (s == ".." || s.find('\\') != std::string::npos || s.find('\0') != std::string::npos ||
            s.find(':') != std::string::npos || s.empty() || s.back() == '.' || s.back() == ' ')
            std::abort();
    }
}

// As the early unpacking walks a download, every byte there; an entry without sizes is told
// its data took half of what follows it.
void walk_local_headers(const std::uint8_t* data, std::size_t size) {
    using Kind = zip::LocalWalk::Step::Kind;
    zip::LocalWalk walk;
    const zip::ArchiveBytes here{{data, size}, 0};
    std::uint64_t at = 0;
    for (;;) {
        const zip::LocalWalk::Step step = walk.next(here);
        switch (step.kind) {
            case Kind::end:
                return;
            case Kind::need:
                if (step.to <= size) std::abort();
                return;
            case Kind::descriptor:
                if (!step.entry.end || *step.entry.end <= at) std::abort();
                at = *step.entry.end;
                break;
            case Kind::entry: {
                const zip::EntryInfo& e = step.entry.info;
                if (e.header_offset != at || e.data_offset <= at || e.data_offset > size)
                    std::abort();
                at = e.data_offset;
                if (step.entry.sizes_known)
                    at = *step.entry.end;
                else
                    walk.data_took((size - e.data_offset) / 2);
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zel_launcher::net::Buffer scratch;

    walk_local_headers(data, size);

    auto archive = zip::Archive::open({data, size});
    if (!archive) {
        check_error(archive.error().text);
        return 0;
    }
    for (std::size_t i = 0; i < archive->size(); ++i) {
        auto file = archive->by_index(i);
        if (!file) {
            check_error(file.error().text);
            continue;
        }
        if (auto relative = zel_launcher::net::confined_path(file->name()))
            check_confined(*relative);

        // Folders and names without a confined path are decoded too: the decoders do not care
        // what an entry is called.
        auto reused = file->read_into(scratch);
        auto fresh = file->read();
        if (reused.has_value() != fresh.has_value()) std::abort();
        if (!reused) {
            check_error(reused.error().text);
            if (reused.error() != fresh.error()) std::abort();
            continue;
        }
        if (reused->size() != file->info().uncompressed_size || fresh->size() != reused->size())
            std::abort();
        if (!reused->empty() && std::memcmp(reused->data(), fresh->data(), reused->size()) != 0)
            std::abort();
    }
    return 0;
}
