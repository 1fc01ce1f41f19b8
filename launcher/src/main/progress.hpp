#pragma once
// The line under the notice while a build downloads or unpacks: the launch worker measures
// (bytes or entries so far, the speed) at most about ten times a second, the library screen
// turns the reading into a bar and a text such as "312 из 1024 МБ · 48 МБ/с · ещё 15 с" (its
// sizes and speed from net/core/sizes.hpp).

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "net/store/install.hpp"

namespace zel_launcher {

struct ProgressReading {
    net::StepProgress::Step step = net::StepProgress::Step::download;
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;
    std::optional<double> per_second;  // bytes a second, once enough time has passed to tell

    bool operator==(const ProgressReading&) const = default;
};

// Turns the installer's reports, which come with every piece of the body and every entry,
// into readings for the UI: the first of each step, then at most one per interval, and the
// one that completes the step. Used by one thread at a time.
class ProgressMeter {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kInterval = std::chrono::milliseconds(100);
    // The speed is taken over this much of the recent past, once at least kSettle has passed.
    static constexpr Clock::duration kWindow = std::chrono::seconds(3);
    static constexpr Clock::duration kSettle = std::chrono::seconds(1);

    std::optional<ProgressReading> sample(const net::StepProgress& progress, Clock::time_point now);

  private:
    struct Point {
        Clock::time_point at;
        std::uint64_t done;
    };
    std::optional<ProgressReading> last_;
    Clock::time_point last_at_{};
    std::deque<Point> points_;  // the readings of the current download within the window
};

// "312 из 1024 МБ · 48 МБ/с · ещё 15 с"; "312 МБ · 48 МБ/с" without a total; "0 из 1024 МБ"
// before the speed is known; "120 из 2042 файлов" while unpacking.
std::string progress_text(const ProgressReading& reading);
// A text as wide as the widest progress_text of the reading's download is likely to be (the
// figures have equally wide digits), so that what stands after the line keeps its place while
// the figures change.
std::string widest_progress_text(const ProgressReading& reading);
// "15 с", "2 мин 5 с", "1 ч 20 мин"; whole seconds, rounded up.
std::string duration_text(double seconds);
// How full the bar is, 0 to 1; nothing when the total is unknown.
std::optional<float> progress_fraction(const ProgressReading& reading);

}  // namespace zel_launcher
