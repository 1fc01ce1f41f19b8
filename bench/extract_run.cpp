// Our extraction alone, as the installer runs it once the download file is verified: the
// archive is mapped from the disk and handed to the extraction, which gives its pages back as
// entries are done. Times the open and the extraction; prints that time in seconds on standard
// output, and the processor time it took (all threads, user and system) on standard error,
// which on a busy machine says more than the wall time; the whole program is also timed from
// outside, to compare with bsdtar and unzip on the same file.
//
//   zel-bench-extract ARCHIVE DEST [TIMES]     (TIMES: a file the call's time is appended to)

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "net/zip/extract.hpp"
#include "platform/disk.hpp"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fputs("usage: zel-bench-extract ARCHIVE DEST [TIMES]\n", stderr);
        return 2;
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
    auto mapped = zel_launcher::platform::MappedFile::open(argv[1]);
    if (!mapped) {
        std::fprintf(stderr, "cannot map %s: %s\n", argv[1], mapped.error().c_str());
        return 1;
    }
    auto done = zel_launcher::net::PendingExtraction(std::move(*mapped), argv[2]).write();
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
