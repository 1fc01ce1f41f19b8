#include "main/progress.hpp"

#include <cmath>

#include "main/texts.hpp"
#include "net/core/sizes.hpp"
#include "net/core/texts.hpp"

namespace zel_launcher {

namespace {

using Step = net::StepProgress::Step;

// "из 1 файла", "из 21 файла"; "файлов" after every other count.
const char* entries_of(std::uint64_t total) {
    return total % 10 == 1 && total % 100 != 11 ? text::kEntriesOfOne : text::kEntriesOfMany;
}

// "1024 из 1024 МБ": both figures in the total's unit, so they read against each other.
std::string of_total(std::uint64_t done, std::uint64_t total) {
    return text::fill(text::kBytesOfTotal,
                      {net::progress_figure(done, total), net::progress_size(total, total)});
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

std::string duration_text(double seconds) {
    // An absurd estimate (a total near the largest size at a crawl, an infinity, no number at
    // all) is clamped before it becomes an integer: converting it as it is has no defined result.
    constexpr double kLongest = 1e15;  // some 30 million years, exact in both types
    if (!(seconds > 0.0)) seconds = 0.0;
    const auto s = static_cast<unsigned long long>(std::ceil(std::min(seconds, kLongest)));
    if (s < 60) return text::fill(text::kSeconds, {std::to_string(s)});
    if (s < 3600) {
        if (s % 60 == 0) return text::fill(text::kMinutes, {std::to_string(s / 60)});
        return text::fill(text::kMinutesAndSeconds,
                          {std::to_string(s / 60), std::to_string(s % 60)});
    }
    const unsigned long long minutes = (s % 3600) / 60;
    if (minutes == 0) return text::fill(text::kHours, {std::to_string(s / 3600)});
    return text::fill(text::kHoursAndMinutes, {std::to_string(s / 3600), std::to_string(minutes)});
}

std::string progress_text(const ProgressReading& r) {
    if (r.step == Step::unpack) {
        const std::uint64_t total = r.total.value_or(r.done);
        return text::fill(entries_of(total), {std::to_string(r.done), std::to_string(total)});
    }
    const std::string figures = r.total ? of_total(std::min(r.done, *r.total), *r.total)
                                        : net::progress_size(r.done, r.done);
    if (!r.per_second) return figures;
    const std::string speed = net::speed_text(*r.per_second);
    if (r.total && *r.per_second > 0.0 && r.done < *r.total)
        return text::fill(text::kWithSpeedAndTimeLeft,
                          {figures, speed,
                           duration_text(static_cast<double>(*r.total - r.done) / *r.per_second)});
    return text::fill(text::kWithSpeed, {figures, speed});
}

std::string widest_progress_text(const ProgressReading& r) {
    if (r.step == Step::unpack) return progress_text(r);
    // Four figures are the most a size or a speed shows; hours and minutes the widest time left
    // but for a download of weeks.
    const std::string size = net::size_in_unit("0000", 2);
    const std::string speed = text::fill(net::text::kPerSecond, {size});
    if (!r.total) return text::fill(text::kWithSpeed, {size, speed});
    return text::fill(
        text::kWithSpeedAndTimeLeft,
        {of_total(*r.total, *r.total), speed, text::fill(text::kHoursAndMinutes, {"000", "00"})});
}

std::optional<float> progress_fraction(const ProgressReading& r) {
    if (!r.total) return std::nullopt;
    if (*r.total == 0) return 1.0f;
    return static_cast<float>(
        std::min(1.0, static_cast<double>(r.done) / static_cast<double>(*r.total)));
}

}  // namespace zel_launcher
