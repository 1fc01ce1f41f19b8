#pragma once
// What the archive tests share: archives unpacked as the installer does, the tree they leave,
// and compressed streams of every method, taken from the fixture archives (the payload.txt
// each holds).

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "net/core/texts.hpp"
#include "net/zip/extract.hpp"
#include "net/zip/reader.hpp"
#include "support/test_support.hpp"

namespace zel_test {

inline std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// The archive unpacked below dest from memory, with the default number of helpers.
inline zel_launcher::net::Result<void> extract(const std::string& archive, const fs::path& dest) {
    return zel_launcher::net::extract_zip(bytes_of(archive), dest);
}

// Every file and folder below root, relative, folders ending in "/".
inline std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = generic_utf8(fs::relative(e.path(), root));
        out.push_back(e.is_directory() ? rel + "/" : rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The extraction's error for a reason of the reader's.
inline std::string zip_text(const std::string& reason) {
    return std::string(zel_launcher::net::text::kZip) + reason;
}

inline std::string zstd_frame(const std::string& in, bool with_size) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, with_size ? 1 : 0);
    std::string out(ZSTD_compressBound(in.size()), '\0');
    out.resize(ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size()));
    ZSTD_freeCCtx(c);
    return out;
}

struct Stream {
    std::string fixture;
    std::uint16_t method;
    std::uint16_t flags;
    std::string packed;
    std::string content;
};

// Deflate, Deflate64, bzip2, LZMA (two writers'), Zstandard and XZ.
inline std::vector<Stream> streams_of_every_method() {
    namespace zip = zel_launcher::net::zip;
    std::vector<Stream> out;
    for (const char* f : {"deflate.zip", "deflate64.zip", "bzip2.zip", "lzma.zip", "lzma_7z.zip",
                          "zstd.zip", "xz.zip"}) {
        const auto data = bytes_of(read_file(fs::path(ZEL_FIXTURES_DIR) / "zip" / f));
        auto a = zip::Archive::open(data);
        if (!a) continue;
        for (std::size_t i = 0; i < a->size(); ++i) {
            if (a->info(i).name != "payload.txt") continue;
            auto file = a->by_index(i);
            if (!file) continue;
            auto content = file->read();
            if (!content) continue;
            auto packed = file->compressed();
            out.push_back({f, a->info(i).method, a->info(i).flags,
                           std::string(packed.begin(), packed.end()),
                           std::string(content->span().begin(), content->span().end())});
        }
    }
    return out;
}

}  // namespace zel_test
