// Writes the benchmark builds, deterministically:
//   zip deflate|zstd  a few large and thousands of small entries (1 GiB), Deflate or Zstandard
//                     (method 93, which common zip tools cannot write); content compresses
//                     about 1.7 : 1, a mix of word-like text and pseudo-random blocks, so neither
//                     decoder gets an easy ride on zeros
//   zip mixed         another shape (512 MiB, Deflate): four 96 MiB entries and 2,000 of
//                     1-128 KiB in 50 folders, with more random blocks (about 1.4 : 1)
//   zip small         many small entries only (Deflate): 20,000 of 0.5-32 KiB in 200 folders
//   zip huge          a build larger than the memory an install may take (4 GiB, so ZIP64):
//                     seven stored entries of random data and 3,000 small Deflate files
//   single            one large file (1 GiB)
//
//   zel-bench-gen zip deflate|zstd|mixed|small|huge OUT.zip [SCALE]
//   zel-bench-gen single OUT [SCALE]
//   zel-bench-gen ratio            (prints the compression ratio of a 64 MiB sample)
//
// SCALE (default 1.0) multiplies every size, for quick runs on small data.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zip_writer/zip_writer.hpp"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// splitmix64: fast, good enough for filler data, same bytes on every machine.
struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
};

// A vocabulary of random lowercase words; text picks from it with a skewed distribution, as
// real text repeats its common words.
class Filler {
  public:
    explicit Filler(std::uint64_t seed, std::uint32_t random_percent = 22)
        : random_percent_(random_percent), rng_{seed} {
        Rng vocab{42};
        words_.resize(20000);
        for (auto& w : words_) {
            const std::uint32_t len = 2 + vocab.below(10);
            for (std::uint32_t i = 0; i < len; ++i)
                w.push_back(static_cast<char>('a' + vocab.below(26)));
        }
    }

    // Appends n bytes: 16 KiB chunks, each either pseudo-random bytes or text.
    void fill(std::string& out, std::size_t n) {
        constexpr std::size_t kChunk = 16 * 1024;
        while (n > 0) {
            const std::size_t take = n < kChunk ? n : kChunk;
            if (rng_.below(100) < random_percent_) {
                for (std::size_t i = 0; i < take; i += 8) {
                    const std::uint64_t v = rng_.next();
                    out.append(reinterpret_cast<const char*>(&v), take - i < 8 ? take - i : 8);
                }
            } else {
                const std::size_t end = out.size() + take;
                while (out.size() < end) {
                    // Square of a uniform value: low indices (common words) come up more often.
                    const std::uint64_t u = rng_.below(4096);
                    const auto& w = words_[(u * u * words_.size()) >> 24];
                    out += w;
                    const std::uint32_t p = rng_.below(16);
                    out += p == 0 ? ".\n" : p == 1 ? ", " : " ";
                }
                out.resize(end);
            }
            n -= take;
        }
    }

  private:
    std::uint32_t random_percent_;  // of the 16 KiB chunks
    Rng rng_;
    std::vector<std::string> words_;
};

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "zel-bench-gen: %s\n", why.c_str());
    std::exit(1);
}

// Every entry dated 2026-06-01 12:00, so the same scale gives the same bytes.
const zel_tools::ZipOptions kOptions{.modified = {0x6000, (46 << 9) | (6 << 5) | 1}};

zel_tools::ZipOptions with_zip64(bool zip64) {
    zel_tools::ZipOptions options = kOptions;
    options.zip64 = zip64;
    return options;
}

std::string compress(std::uint16_t method, const std::string& data) {
    auto packed = zel_tools::pack(method, data, kOptions);
    if (!packed) die(packed.error());
    return std::move(*packed);
}

// The archive goes to the file as it is written; only its directory stays in memory.
class ZipFile {
  public:
    // zip64: ZIP64 records, which an archive of 4 GiB or more needs, as every tool writes it.
    ZipFile(const char* path, std::uint16_t method, bool zip64 = false)
        : method_(method),
          f_(std::fopen(path, "wb")),
          writer_(
              [this](std::string_view b) {
                  return std::fwrite(b.data(), 1, b.size(), f_) == b.size();
              },
              with_zip64(zip64)) {
        if (!f_) die(std::string("cannot write ") + path);
    }
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;

    void add(std::string name, std::string data, std::uint32_t mode) {
        add(std::move(name), std::move(data), mode, method_);
    }
    void add(std::string name, std::string data, std::uint32_t mode, std::uint16_t method) {
        const bool folder = !name.empty() && name.back() == '/';
        auto r = writer_.add({.name = std::move(name),
                              .content = std::move(data),
                              .method = folder ? zel_tools::kStored : method,
                              .mode = mode});
        if (!r) die(r.error());
    }

    void finish() {
        if (auto r = writer_.finish(); !r) die(r.error());
        if (std::fclose(f_) != 0) die("write failed");
        f_ = nullptr;
    }

  private:
    std::uint16_t method_;
    std::FILE* f_;
    zel_tools::ZipWriter writer_;
};

// Four 96 MiB entries (not multiples of 128 KiB, see make_zip), 2,000 small ones in 50 folders,
// each folder with an entry of its own, and the launcher entry.
void make_mixed(const char* path, double scale) {
    ZipFile zip(path, zel_tools::kDeflate);
    Filler filler(13, 45);
    zip.add("bin/run", "#!/bin/sh\nexit 0\n", 0755);
    const auto large = static_cast<std::size_t>(96 * kMiB * scale) + 4321;
    for (int i = 0; i < 4; ++i) {
        std::string data;
        data.reserve(large);
        filler.fill(data, large);
        zip.add("content/pack-" + std::to_string(i) + ".bin", std::move(data), 0644);
    }
    Rng sizes{17};
    const auto small_count = static_cast<int>(2000 * (scale < 1.0 ? scale : 1.0));
    for (int i = 0; i < small_count; ++i) {
        char name[64];
        if (i % 40 == 0) {
            std::snprintf(name, sizeof name, "content/set%02d/", i / 40);
            zip.add(name, {}, 0755);
        }
        std::string data;
        filler.fill(data, 1024 + sizes.below(127 * 1024 + 1));
        std::snprintf(name, sizeof name, "content/set%02d/item%04d.res", i / 40, i);
        zip.add(name, std::move(data), 0644);
    }
    zip.finish();
}

// A build larger than the memory it may take to install: 4 GiB, mostly incompressible data
// stored as it is (as packed game assets are), in seven entries, and 3,000 small Deflate files.
void make_huge(const char* path, double scale) {
    ZipFile zip(path, zel_tools::kDeflate, /*zip64=*/true);
    Filler text(29);
    Rng random{31};
    zip.add("bin/run", "#!/bin/sh\nexit 0\n", 0755);
    const auto large = static_cast<std::size_t>(585 * kMiB * scale) + 777;
    for (int i = 0; i < 7; ++i) {
        std::string data(large, '\0');
        for (std::size_t at = 0; at + 8 <= data.size(); at += 8) {
            const std::uint64_t v = random.next();
            std::memcpy(data.data() + at, &v, 8);
        }
        zip.add("packs/pack-" + std::to_string(i) + ".pak", std::move(data), 0644,
                zel_tools::kStored);
    }
    Rng sizes{37};
    const auto small_count = static_cast<int>(3000 * (scale < 1.0 ? scale : 1.0));
    for (int i = 0; i < small_count; ++i) {
        std::string data;
        text.fill(data, 512 + sizes.below(32 * 1024 - 512 + 1));
        char name[64];
        std::snprintf(name, sizeof name, "config/d%02d/f%04d.cfg", i / 100, i);
        zip.add(name, std::move(data), 0644);
    }
    zip.finish();
}

// Small entries only: the cost per file, not per byte.
void make_small(const char* path, double scale) {
    ZipFile zip(path, zel_tools::kDeflate);
    Filler filler(19);
    zip.add("bin/run", "#!/bin/sh\nexit 0\n", 0755);
    Rng sizes{23};
    const auto count = static_cast<int>(20000 * (scale < 1.0 ? scale : 1.0));
    for (int i = 0; i < count; ++i) {
        std::string data;
        filler.fill(data, 512 + sizes.below(32 * 1024 - 512 + 1));
        char name[64];
        std::snprintf(name, sizeof name, "files/d%03d/f%05d.txt", i / 100, i);
        zip.add(name, std::move(data), 0644);
    }
    zip.finish();
}

void make_zip(const char* path, std::uint16_t method, double scale) {
    ZipFile zip(path, method);
    Filler filler(7);
    zip.add("bin/run", "#!/bin/sh\nexit 0\n", 0755);
    // Not a multiple of 128 KiB: libarchive's zip reader (bsdtar 3.6) fails on such Zstandard
    // entries with "Truncated zstd file body".
    const auto large = static_cast<std::size_t>(300 * kMiB * scale) + 12345;
    for (int i = 0; i < 3; ++i) {
        std::string data;
        data.reserve(large);
        filler.fill(data, large);
        zip.add("data/large-" + std::to_string(i) + ".bin", std::move(data), 0644);
    }
    Rng sizes{99};
    const auto small_count = static_cast<int>(4000 * (scale < 1.0 ? scale : 1.0));
    for (int i = 0; i < small_count; ++i) {
        std::string data;
        filler.fill(data, 1024 + sizes.below(63 * 1024 + 1));
        char name[64];
        std::snprintf(name, sizeof name, "assets/dir%02d/file%04d.dat", i / 100, i);
        zip.add(name, std::move(data), 0644);
    }
    zip.finish();
}

// A script that ends at once, followed by filler: the shell never reads past "exit".
void make_single(const char* path, double scale) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) die(std::string("cannot write ") + path);
    std::string head = "#!/bin/sh\nexit 0\n";
    if (std::fwrite(head.data(), 1, head.size(), f) != head.size()) die("write failed");
    Filler filler(11);
    const auto total = static_cast<std::size_t>(1024 * kMiB * scale);
    for (std::size_t done = 0; done < total;) {
        std::string chunk;
        const std::size_t n = total - done < 64 * kMiB ? total - done : 64 * kMiB;
        filler.fill(chunk, n);
        if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) die("write failed");
        done += n;
    }
    if (std::fclose(f) != 0) die("write failed");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "ratio") {
        Filler filler(7);
        std::string data;
        filler.fill(data, 64 * kMiB);
        const double d = static_cast<double>(data.size());
        const auto ratio = [&](std::uint16_t method) {
            return d / static_cast<double>(compress(method, data).size());
        };
        std::printf("deflate %.3f  zstd %.3f\n", ratio(zel_tools::kDeflate),
                    ratio(zel_tools::kZstd));
        return 0;
    }
    if (mode == "zip" && argc >= 4) {
        const std::string kind = argv[2];
        const double scale = argc > 4 ? std::atof(argv[4]) : 1.0;
        if (kind == "mixed")
            make_mixed(argv[3], scale);
        else if (kind == "small")
            make_small(argv[3], scale);
        else if (kind == "huge")
            make_huge(argv[3], scale);
        else if (kind == "deflate" || kind == "zstd")
            make_zip(argv[3], kind == "zstd" ? zel_tools::kZstd : zel_tools::kDeflate, scale);
        else
            die("shape must be deflate, zstd, mixed, small or huge");
        return 0;
    }
    if (mode == "single" && argc >= 3) {
        make_single(argv[2], argc > 3 ? std::atof(argv[3]) : 1.0);
        return 0;
    }
    std::fputs(
        "usage: zel-bench-gen zip deflate|zstd|mixed|small|huge OUT.zip [SCALE] | single OUT "
        "[SCALE] | ratio\n",
        stderr);
    return 2;
}
