// Writes the benchmark builds: one ZIP with a few large and thousands of small entries, either
// Deflate or Zstandard (method 93, which common zip tools cannot write), and one large single
// file. The content is deterministic and compresses about 1.7 : 1, a mix of word-like text and
// pseudo-random blocks, so neither decoder gets an easy ride on zeros.
//
//   zel-bench-gen zip deflate|zstd OUT.zip [SCALE]
//   zel-bench-gen single OUT [SCALE]
//   zel-bench-gen ratio            (prints the compression ratio of a 64 MiB sample)
//
// SCALE (default 1.0) multiplies every size, for quick runs on small data.

#include <libdeflate.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
    explicit Filler(std::uint64_t seed) : rng_{seed} {
        Rng vocab{42};
        words_.resize(20000);
        for (auto& w : words_) {
            const std::uint32_t len = 2 + vocab.below(10);
            for (std::uint32_t i = 0; i < len; ++i) w.push_back(static_cast<char>('a' + vocab.below(26)));
        }
    }

    // Appends n bytes: 16 KiB chunks, each either pseudo-random bytes or text.
    void fill(std::string& out, std::size_t n) {
        constexpr std::size_t kChunk = 16 * 1024;
        while (n > 0) {
            const std::size_t take = n < kChunk ? n : kChunk;
            if (rng_.below(100) < kRandomPercent) {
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
    static constexpr std::uint32_t kRandomPercent = 22;
    Rng rng_;
    std::vector<std::string> words_;
};

void put16(std::string& b, std::uint32_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "zel-bench-gen: %s\n", why.c_str());
    std::exit(1);
}

enum class Method { Deflate = 8, Zstd = 93 };

std::string compress(Method m, const std::string& data) {
    std::string out;
    if (m == Method::Deflate) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        out.resize(libdeflate_deflate_compress_bound(c, data.size()));
        const std::size_t n =
            libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
        libdeflate_free_compressor(c);
        if (n == 0) die("deflate failed");
        out.resize(n);
    } else {
        out.resize(ZSTD_compressBound(data.size()));
        const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
        if (ZSTD_isError(n)) die(std::string("zstd: ") + ZSTD_getErrorName(n));
        out.resize(n);
    }
    return out;
}

class ZipWriter {
  public:
    ZipWriter(const char* path, Method m) : method_(m), f_(std::fopen(path, "wb")) {
        if (!f_) die(std::string("cannot write ") + path);
    }

    void add(const std::string& name, const std::string& data, std::uint32_t mode) {
        const std::string packed = compress(method_, data);
        const auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
        const std::uint32_t needed = method_ == Method::Zstd ? 63 : 20;
        if (offset_ + packed.size() + name.size() + 30 > 0xFFFFFFFFULL || data.size() > 0xFFFFFFFFULL)
            die("archive would need Zip64");
        const std::uint64_t start = offset_;
        std::string h;
        put32(h, 0x04034b50);
        put16(h, needed);
        put16(h, 0);  // flags
        put16(h, static_cast<std::uint32_t>(method_));
        put16(h, 0x6000);  // 12:00
        put16(h, (46 << 9) | (6 << 5) | 1);  // 2026-06-01
        put32(h, crc);
        put32(h, static_cast<std::uint32_t>(packed.size()));
        put32(h, static_cast<std::uint32_t>(data.size()));
        put16(h, static_cast<std::uint32_t>(name.size()));
        put16(h, 0);
        h += name;
        write(h);
        write(packed);

        put32(central_, 0x02014b50);
        put16(central_, (3 << 8) | 63);  // made on Unix
        put16(central_, needed);
        put16(central_, 0);
        put16(central_, static_cast<std::uint32_t>(method_));
        put16(central_, 0x6000);
        put16(central_, (46 << 9) | (6 << 5) | 1);
        put32(central_, crc);
        put32(central_, static_cast<std::uint32_t>(packed.size()));
        put32(central_, static_cast<std::uint32_t>(data.size()));
        put16(central_, static_cast<std::uint32_t>(name.size()));
        put16(central_, 0);
        put16(central_, 0);
        put16(central_, 0);
        put16(central_, 0);
        put32(central_, (0100000u | mode) << 16);
        put32(central_, static_cast<std::uint32_t>(start));
        central_ += name;
        ++count_;
    }

    void finish() {
        const std::uint64_t cd_offset = offset_;
        write(central_);
        std::string e;
        put32(e, 0x06054b50);
        put16(e, 0);
        put16(e, 0);
        put16(e, static_cast<std::uint32_t>(count_));
        put16(e, static_cast<std::uint32_t>(count_));
        put32(e, static_cast<std::uint32_t>(central_.size()));
        put32(e, static_cast<std::uint32_t>(cd_offset));
        put16(e, 0);
        write(e);
        if (std::fclose(f_) != 0) die("write failed");
        f_ = nullptr;
    }

  private:
    void write(const std::string& b) {
        if (std::fwrite(b.data(), 1, b.size(), f_) != b.size()) die("write failed");
        offset_ += b.size();
    }

    Method method_;
    std::FILE* f_;
    std::string central_;
    std::uint64_t offset_ = 0;
    std::size_t count_ = 0;
};

void make_zip(const char* path, Method m, double scale) {
    ZipWriter zip(path, m);
    Filler filler(7);
    zip.add("bin/run", "#!/bin/sh\nexit 0\n", 0755);
    // Not a multiple of 128 KiB: libarchive's zip reader (bsdtar 3.6) fails on such Zstandard
    // entries with "Truncated zstd file body".
    const auto large = static_cast<std::size_t>(300 * kMiB * scale) + 12345;
    for (int i = 0; i < 3; ++i) {
        std::string data;
        data.reserve(large);
        filler.fill(data, large);
        zip.add("data/large-" + std::to_string(i) + ".bin", data, 0644);
    }
    Rng sizes{99};
    const auto small_count = static_cast<int>(4000 * (scale < 1.0 ? scale : 1.0));
    for (int i = 0; i < small_count; ++i) {
        std::string data;
        filler.fill(data, 1024 + sizes.below(63 * 1024 + 1));
        char name[64];
        std::snprintf(name, sizeof name, "assets/dir%02d/file%04d.dat", i / 100, i);
        zip.add(name, data, 0644);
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
        std::printf("deflate %.3f  zstd %.3f\n", d / static_cast<double>(compress(Method::Deflate, data).size()),
                    d / static_cast<double>(compress(Method::Zstd, data).size()));
        return 0;
    }
    if (mode == "zip" && argc >= 4) {
        const std::string kind = argv[2];
        if (kind != "deflate" && kind != "zstd") die("method must be deflate or zstd");
        make_zip(argv[3], kind == "zstd" ? Method::Zstd : Method::Deflate,
                 argc > 4 ? std::atof(argv[4]) : 1.0);
        return 0;
    }
    if (mode == "single" && argc >= 3) {
        make_single(argv[2], argc > 3 ? std::atof(argv[3]) : 1.0);
        return 0;
    }
    std::fputs("usage: zel-bench-gen zip deflate|zstd OUT.zip [SCALE] | single OUT [SCALE] | ratio\n",
               stderr);
    return 2;
}
