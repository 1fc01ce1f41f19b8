#include "main/progress.hpp"

#include <cmath>
#include <cstdio>

namespace zel_launcher {

namespace {

using Step = net::StepProgress::Step;

constexpr const char* kUnits[] = {"Б", "КБ", "МБ", "ГБ"};
constexpr int kLastUnit = 3;

double in_unit(double bytes, int unit) {
    return bytes / std::pow(1024.0, unit);
}

// One decimal with a comma, or a whole number; the value is cut, not rounded, so that a
// download never reads as complete before it is.
std::string number_cut(double value, bool decimal) {
    char buf[32];
    if (decimal) {
        const auto tenths = static_cast<unsigned long long>(std::floor(value * 10.0));
        std::snprintf(buf, sizeof buf, "%llu,%llu", tenths / 10, tenths % 10);
    } else {
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(std::floor(value)));
    }
    return buf;
}

int size_unit(std::uint64_t scale_by) {
    int unit = 0;
    while (unit < kLastUnit && in_unit(static_cast<double>(scale_by), unit) >= 10000.0) ++unit;
    return unit;
}

// "файла" after "из 1", "из 21"; "файлов" after every other count.
const char* files_after(std::uint64_t n) {
    return n % 10 == 1 && n % 100 != 11 ? "файла" : "файлов";
}

}  // namespace

std::optional<ProgressReading> ProgressMeter::sample(const net::StepProgress& progress,
                                                     Clock::time_point now) {
    const bool new_step = !last_ || last_->step != progress.step;
    const bool completes = progress.total && progress.done >= *progress.total &&
                           !(last_ && !new_step && last_->done == progress.done);
    if (!new_step && !completes && now - last_at_ < kInterval) return std::nullopt;
    if (new_step) points_.clear();

    ProgressReading reading{progress.step, progress.done, progress.total, std::nullopt};
    if (progress.step == Step::download) {
        // The oldest point still inside the window starts the span the speed is taken over.
        while (points_.size() >= 2 && now - points_[1].at >= kWindow) points_.pop_front();
        if (!points_.empty() && now - points_.front().at >= kSettle &&
            progress.done >= points_.front().done) {
            const double seconds = std::chrono::duration<double>(now - points_.front().at).count();
            reading.per_second =
                static_cast<double>(progress.done - points_.front().done) / seconds;
        }
        points_.push_back(Point{now, progress.done});
    }
    last_ = reading;
    last_at_ = now;
    return reading;
}

std::string size_text(std::uint64_t bytes, std::uint64_t scale_by) {
    const int unit = size_unit(scale_by);
    const bool decimal = unit > 0 && in_unit(static_cast<double>(scale_by), unit) < 100.0;
    return number_cut(in_unit(static_cast<double>(bytes), unit), decimal) + " " + kUnits[unit];
}

std::string speed_text(double bytes_per_second) {
    int unit = 0;
    while (unit < kLastUnit && in_unit(bytes_per_second, unit + 1) >= 1.0) ++unit;
    const double value = in_unit(bytes_per_second, unit);
    char buf[32];
    const double tenths = std::round(value * 10.0);
    if (unit > 0 && tenths < 100.0) {
        const auto t = static_cast<unsigned long long>(tenths);
        std::snprintf(buf, sizeof buf, "%llu,%llu", t / 10, t % 10);
    } else {
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(std::round(value)));
    }
    return std::string(buf) + " " + kUnits[unit] + "/с";
}

std::string duration_text(double seconds) {
    // An absurd estimate (a total near the largest size at a crawl, an infinity, no number at
    // all) is clamped before it becomes an integer: converting it as it is has no defined result.
    constexpr double kLongest = 1e15;  // some 30 million years, exact in both types
    if (!(seconds > 0.0)) seconds = 0.0;
    const auto s = static_cast<unsigned long long>(std::ceil(std::min(seconds, kLongest)));
    if (s < 60) return std::to_string(s) + " с";
    if (s < 3600) {
        std::string out = std::to_string(s / 60) + " мин";
        if (s % 60 != 0) out += " " + std::to_string(s % 60) + " с";
        return out;
    }
    const unsigned long long minutes = (s % 3600) / 60;
    std::string out = std::to_string(s / 3600) + " ч";
    if (minutes != 0) out += " " + std::to_string(minutes) + " мин";
    return out;
}

std::string progress_text(const ProgressReading& r) {
    if (r.step == Step::unpack) {
        const std::uint64_t total = r.total.value_or(r.done);
        return std::to_string(r.done) + " из " + std::to_string(total) + " " + files_after(total);
    }
    std::string out;
    if (r.total) {
        // Both figures in the total's unit, so they read against each other.
        const std::string total = size_text(*r.total, *r.total);
        out = size_text(std::min(r.done, *r.total), *r.total);
        out.resize(out.rfind(' '));
        out += " из " + total;
    } else {
        out = size_text(r.done, r.done);
    }
    if (r.per_second) {
        out += " · " + speed_text(*r.per_second);
        if (r.total && *r.per_second > 0.0 && r.done < *r.total)
            out +=
                " · ещё " + duration_text(static_cast<double>(*r.total - r.done) / *r.per_second);
    }
    return out;
}

std::string widest_progress_text(const ProgressReading& r) {
    if (r.step == Step::unpack) return progress_text(r);
    // Four figures are the most a size or a speed shows; hours and minutes the widest time left
    // but for a download of weeks.
    if (!r.total) return "0000 МБ · 0000 МБ/с";
    const std::string total = size_text(*r.total, *r.total);
    return total.substr(0, total.rfind(' ')) + " из " + total + " · 0000 МБ/с · ещё 000 ч 00 мин";
}

std::optional<float> progress_fraction(const ProgressReading& r) {
    if (!r.total) return std::nullopt;
    if (*r.total == 0) return 1.0f;
    return static_cast<float>(
        std::min(1.0, static_cast<double>(r.done) / static_cast<double>(*r.total)));
}

}  // namespace zel_launcher
