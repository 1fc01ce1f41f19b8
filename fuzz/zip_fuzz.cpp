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
//   exactly its declared size.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "net/core/buffer.hpp"
#include "net/core/paths.hpp"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zel_launcher::net::Buffer scratch;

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
