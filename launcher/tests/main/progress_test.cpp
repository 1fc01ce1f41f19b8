// The line under the notice: how readings are thinned out at the sender and coalesced in the
// queue, how the notice keeps them, and how they read.

#include "main/progress.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <chrono>
#include <vector>

#include "main/messages.hpp"
#include "main/notice.hpp"

namespace zel_test {
namespace {

using namespace zel_launcher;
using namespace std::chrono_literals;
using Step = net::StepProgress::Step;

constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

ProgressReading bytes(std::uint64_t done, std::optional<std::uint64_t> total,
                      std::optional<double> per_second = std::nullopt) {
    return ProgressReading{Step::download, done, total, per_second};
}
ProgressReading entries(std::uint64_t done, std::uint64_t total) {
    return ProgressReading{Step::unpack, done, total, std::nullopt};
}

TEST(ProgressText, ReadsAsAPersonWouldSayIt) {
    struct Case {
        ProgressReading reading;
        const char* text;
    };
    const Case cases[] = {
        {bytes(312 * MiB, 1 * GiB, 48.0 * MiB), "312 из 1024 МБ · 48 МБ/с · ещё 15 с"},
        // The start: no speed yet, so no time left either.
        {bytes(0, 1 * GiB), "0 из 1024 МБ"},
        {bytes(0, std::nullopt), "0 Б"},
        // No Content-Length: what arrived, and the speed.
        {bytes(312 * MiB, std::nullopt, 48.0 * MiB), "312 МБ · 48 МБ/с"},
        // Small builds, in the total's unit: whole numbers from 100 of it, a decimal below.
        {bytes(300, 558), "300 из 558 Б"},
        {bytes(150000, 300000, 100.0 * KiB), "146 из 292 КБ · 100 КБ/с · ещё 2 с"},
        {bytes(50000, 100000), "48,8 из 97,6 КБ"},
        {bytes(2560 * KiB, 5 * MiB, 4.2 * MiB), "2560 из 5120 КБ · 4,2 МБ/с · ещё 1 с"},
        {bytes(7 * GiB / 2, 12 * GiB, 50.0 * MiB), "3,5 из 12,0 ГБ · 50 МБ/с · ещё 2 мин 55 с"},
        // Done: no time left to tell; a stalled download has no time left either.
        {bytes(1 * GiB, 1 * GiB, 48.0 * MiB), "1024 из 1024 МБ · 48 МБ/с"},
        {bytes(10 * MiB, 1 * GiB, 0.0), "10 из 1024 МБ · 0 Б/с"},
        // More than announced is shown as the total, never beyond it.
        {bytes(2 * GiB, 1 * GiB), "1024 из 1024 МБ"},
        {entries(120, 2042), "120 из 2042 файлов"},
        {entries(0, 1), "0 из 1 файла"},
        {entries(3, 21), "3 из 21 файла"},
        {entries(3, 11), "3 из 11 файлов"},
        {entries(0, 0), "0 из 0 файлов"},
    };
    for (const Case& c : cases) EXPECT_EQ(progress_text(c.reading), c.text);
}

// What stands after the line is placed by the widest text the download will show.
TEST(ProgressText, TheWidestTextHasTheWidestFiguresInTheTotalsUnit) {
    EXPECT_EQ(widest_progress_text(bytes(5, std::nullopt)), "0000 МБ · 0000 МБ/с");
    EXPECT_EQ(widest_progress_text(bytes(5, 1 * GiB, 48.0 * MiB)),
              "1024 из 1024 МБ · 0000 МБ/с · ещё 000 ч 00 мин");
    EXPECT_EQ(widest_progress_text(bytes(0, 50000)),
              "48,8 из 48,8 КБ · 0000 МБ/с · ещё 000 ч 00 мин");
    EXPECT_EQ(widest_progress_text(entries(3, 21)), "3 из 21 файла");
}

// The speeds and sizes themselves are net/core/sizes.hpp's (sizes_test.cpp).
TEST(ProgressText, Durations) {
    const std::pair<double, const char*> durations[] = {
        {0.2, "1 с"},
        {59.0, "59 с"},
        {59.5, "1 мин"},
        {125.0, "2 мин 5 с"},
        {3600.0, "1 ч"},
        {4800.0, "1 ч 20 мин"},
        {4830.0, "1 ч 20 мин"},
        // Absurd estimates are clamped, not converted as they are.
        {1e300, "277777777777 ч 46 мин"},
        {std::numeric_limits<double>::infinity(), "277777777777 ч 46 мин"},
        {std::numeric_limits<double>::quiet_NaN(), "0 с"},
        {-5.0, "0 с"},
    };
    for (auto [value, text] : durations) EXPECT_EQ(duration_text(value), text) << value;
}

TEST(ProgressText, TheBarFillsByTheTotal) {
    EXPECT_EQ(progress_fraction(bytes(5, std::nullopt)), std::nullopt);
    EXPECT_FLOAT_EQ(*progress_fraction(bytes(256 * MiB, 1 * GiB)), 0.25f);
    EXPECT_FLOAT_EQ(*progress_fraction(bytes(2, 1)), 1.0f);
    EXPECT_FLOAT_EQ(*progress_fraction(entries(0, 0)), 1.0f);
}

// A download at 1000 bytes a millisecond, reported every millisecond, as curl would.
TEST(ProgressMeter, SendsAboutTenReadingsASecondWithTheFirstAndTheLast) {
    ProgressMeter meter;
    const auto t0 = ProgressMeter::Clock::time_point{} + 1h;
    const std::uint64_t total = 2'000'000;
    std::vector<std::pair<std::chrono::milliseconds, ProgressReading>> sent;
    for (int ms = 0; ms <= 2000; ++ms) {
        const auto at = t0 + std::chrono::milliseconds(ms);
        const net::StepProgress p{Step::download, static_cast<std::uint64_t>(ms) * 1000, total};
        if (auto r = meter.sample(p, at)) sent.emplace_back(ms * 1ms, *r);
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().first, 0ms);
    EXPECT_EQ(sent.back().second.done, total);
    EXPECT_GE(sent.size(), 20u);
    EXPECT_LE(sent.size(), 22u);
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE(sent[i].first - sent[i - 1].first, 100ms) << "reading " << i;
    // The speed is told once a second has passed, and then it is the true one.
    for (const auto& [at, r] : sent) {
        if (at < 1s) {
            EXPECT_EQ(r.per_second, std::nullopt) << at.count();
        } else {
            ASSERT_TRUE(r.per_second) << at.count();
            EXPECT_NEAR(*r.per_second, 1'000'000.0, 1.0) << at.count();
        }
    }

    // The step that completes, and the first of a new step, go out at once.
    const auto later = t0 + 2001ms;
    EXPECT_FALSE(meter.sample({Step::download, total, total}, later)) << "nothing new";
    auto first_entry = meter.sample({Step::unpack, 1, 500}, later);
    ASSERT_TRUE(first_entry);
    EXPECT_EQ(*first_entry, entries(1, 500));
    EXPECT_FALSE(meter.sample({Step::unpack, 2, 500}, later + 50ms));
    EXPECT_TRUE(meter.sample({Step::unpack, 500, 500}, later + 60ms));
}

TEST(ProgressMeter, AStallShowsAsAFallingSpeed) {
    ProgressMeter meter;
    const auto t0 = ProgressMeter::Clock::time_point{} + 1h;
    (void)meter.sample({Step::download, 0, 10'000'000}, t0);
    (void)meter.sample({Step::download, 3'000'000, 10'000'000}, t0 + 1s);
    // Then nothing more for two seconds but a last byte: the window's start moves on.
    auto r = meter.sample({Step::download, 3'000'001, 10'000'000}, t0 + 4s);
    ASSERT_TRUE(r && r->per_second);
    EXPECT_LT(*r->per_second, 3'000'000.0 / 3);
}

TEST(ProgressQueue, AReadingReplacesOneTheUiHasNotTaken) {
    auto [tx, rx] = channel();
    tx.send_latest(msg::Advance{bytes(1, 10)});
    tx.send_latest(msg::Advance{bytes(2, 10)});
    tx.send(msg::Progress{"Проверка целостности…"});
    tx.send_latest(msg::Advance{bytes(3, 10)});
    auto all = rx.recv_all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(std::get<msg::Advance>(all[0]).reading, bytes(2, 10));
    EXPECT_TRUE(std::holds_alternative<msg::Progress>(all[1]));
    EXPECT_EQ(std::get<msg::Advance>(all[2]).reading, bytes(3, 10));
    // Once taken, the next reading queues anew.
    tx.send_latest(msg::Advance{bytes(4, 10)});
    EXPECT_EQ(rx.recv_all().size(), 1u);
}

TEST(ProgressNotice, TheLineBelongsToTheStepOfTheText) {
    Notice n;
    n.advance(bytes(1, 10));
    EXPECT_EQ(n.meter, std::nullopt) << "no worker runs";
    n.start(std::nullopt);
    n.progress("Загрузка обновления…");
    n.advance(bytes(5, 10));
    EXPECT_EQ(n.meter, bytes(5, 10));
    n.progress("Проверка целостности…");
    EXPECT_EQ(n.meter, std::nullopt);
    n.advance(entries(1, 2));
    n.fail("Контрольная сумма sha256 не совпала");
    EXPECT_EQ(n.meter, std::nullopt);
    n.advance(entries(2, 2));
    EXPECT_EQ(n.meter, std::nullopt) << "a reading after the worker's last word is stale";
}

}  // namespace
}  // namespace zel_test
