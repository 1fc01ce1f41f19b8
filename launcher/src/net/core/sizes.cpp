#include "net/core/sizes.hpp"

#include <cmath>
#include <cstdio>

#include "net/core/texts.hpp"

namespace zel_launcher::net {

namespace {

constexpr int kLargestUnit = 4;  // ТБ, for what is on a disk
// The download's line stops at ГБ: its figures stay below 10 000 of a unit up to there.
constexpr int kLargestProgressUnit = 3;

// On the disk, in whole bytes: exact at every size, whichever way it rounds.
std::string disk_size(std::uint64_t bytes, bool up) {
    int unit = 0;
    while (unit < kLargestUnit && bytes >= std::uint64_t{1} << (10 * (unit + 1))) ++unit;
    const std::uint64_t scale = std::uint64_t{1} << (10 * unit);
    const std::uint64_t whole = bytes / scale;
    const std::uint64_t rest = bytes % scale;  // below 2^40, so rest * 10 cannot overflow
    char buf[48];
    if (unit > 0 && whole < 100) {
        std::uint64_t tenths = whole * 10 + rest * 10 / scale;
        if (up && rest * 10 % scale != 0) ++tenths;
        if (tenths < 1000) {
            std::snprintf(buf, sizeof buf, "%llu,%llu",
                          static_cast<unsigned long long>(tenths / 10),
                          static_cast<unsigned long long>(tenths % 10));
            return size_in_unit(buf, unit);
        }
        // 99,95 and more, rounded up: 100, shown whole as every size from there on.
    }
    const std::uint64_t n = whole + (up && rest != 0 ? 1 : 0);
    // 1023,5 KiB rounded up is 1,0 MiB.
    if (n == 1024 && unit < kLargestUnit) return size_in_unit("1,0", unit + 1);
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(n));
    return size_in_unit(buf, unit);
}

double in_unit(double bytes, int unit) {
    return bytes / std::pow(1024.0, unit);
}

int progress_unit(std::uint64_t scale_by) {
    int unit = 0;
    while (unit < kLargestProgressUnit && in_unit(static_cast<double>(scale_by), unit) >= 10000.0)
        ++unit;
    return unit;
}

// One decimal with a comma, or a whole number; cut, not rounded.
std::string figure_cut(double value, bool decimal) {
    char buf[32];
    if (decimal) {
        const auto tenths = static_cast<unsigned long long>(std::floor(value * 10.0));
        std::snprintf(buf, sizeof buf, "%llu,%llu", tenths / 10, tenths % 10);
    } else {
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(std::floor(value)));
    }
    return buf;
}

}  // namespace

std::string size_in_unit(std::string_view figure, int unit) {
    std::string out(figure);
    out += ' ';
    out += text::kSizeUnits[unit];
    return out;
}

std::string needed_size(std::uint64_t bytes) {
    return disk_size(bytes, true);
}

std::string free_size(std::uint64_t bytes) {
    return disk_size(bytes, false);
}

std::string taken_size(std::uint64_t bytes) {
    return disk_size(bytes, true);
}

std::string progress_figure(std::uint64_t bytes, std::uint64_t scale_by) {
    const int unit = progress_unit(scale_by);
    const bool decimal = unit > 0 && in_unit(static_cast<double>(scale_by), unit) < 100.0;
    return figure_cut(in_unit(static_cast<double>(bytes), unit), decimal);
}

std::string progress_size(std::uint64_t bytes, std::uint64_t scale_by) {
    return size_in_unit(progress_figure(bytes, scale_by), progress_unit(scale_by));
}

std::string speed_text(double bytes_per_second) {
    int unit = 0;
    while (unit < kLargestProgressUnit && in_unit(bytes_per_second, unit + 1) >= 1.0) ++unit;
    const double value = in_unit(bytes_per_second, unit);
    char buf[32];
    const double tenths = std::round(value * 10.0);
    if (unit > 0 && tenths < 100.0) {
        const auto t = static_cast<unsigned long long>(tenths);
        std::snprintf(buf, sizeof buf, "%llu,%llu", t / 10, t % 10);
    } else {
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(std::round(value)));
    }
    return text::fill(text::kPerSecond, {size_in_unit(buf, unit)});
}

}  // namespace zel_launcher::net
