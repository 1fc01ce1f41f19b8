// Our extraction alone: reads the archive into memory as the download would leave it, then
// times only the extract_zip call (the archive is handed over, as the installer hands it).
// Prints that time in seconds on standard output, and the processor time the call took (all
// threads, user and system) on standard error, which on a busy machine says more than the
// wall time; the whole program is also timed from outside, to compare with bsdtar and unzip
// on the same file.
//
//   zel-bench-extract ARCHIVE DEST [TIMES]     (TIMES: a file the call's time is appended to)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include <sys/resource.h>

#include "net/zip/extract.hpp"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fputs("usage: zel-bench-extract ARCHIVE DEST [TIMES]\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const auto size = std::filesystem::file_size(argv[1]);
    // The same kind of buffer the download fills, handed over whole as the installer does.
    zel_launcher::net::Buffer archive;
    if (!archive.reserve(size)) {
        std::fprintf(stderr, "out of memory for %s\n", argv[1]);
        return 1;
    }
    in.read(reinterpret_cast<char*>(archive.data()), static_cast<std::streamsize>(size));
    archive.set_size(size);
    if (!in) {
        std::fprintf(stderr, "short read of %s\n", argv[1]);
        return 1;
    }
    std::filesystem::create_directories(argv[2]);

    auto cpu_seconds = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto done = zel_launcher::net::extract_zip(std::move(archive), argv[2]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    const double cpu = cpu_seconds() - cpu0;
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().text.c_str());
        return 1;
    }
    std::printf("%.6f\n", took.count());
    std::fprintf(stderr, "cpu %.6f\n", cpu);
    if (argc == 4) {
        std::ofstream(argv[3], std::ios::app) << took.count() << '\n';
    }
    return 0;
}
