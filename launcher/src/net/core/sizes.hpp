#pragma once
// Sizes as the launcher writes them: binary units (Б, КБ, МБ, ГБ, ТБ, powers of 1024, from
// net/core/texts.hpp) and a comma before the decimal. How a figure is rounded depends on what it
// tells, so each use has a function of its own.

#include <cstdint>
#include <string>
#include <string_view>

namespace zel_launcher::net {

// What an install needs on the disk: "2,5 ГБ", "300 МБ", "512 Б", in the largest unit that
// reads at least 1 (up to ТБ), with one decimal below 100 of it; rounded up, so that it never
// reads as less than it is.
[[nodiscard]] std::string needed_size(std::uint64_t bytes);

// What the disk has free, written as needed_size but rounded down, so that it never reads as
// more than it is.
[[nodiscard]] std::string free_size(std::uint64_t bytes);

// What a product or its versions take on the disk, as the card, the confirmation of a
// removal, what a removal freed and --verify tell it: rounded up, as what an install needs,
// so that the same bytes read the same before an install and after it.
[[nodiscard]] std::string taken_size(std::uint64_t bytes);

// A figure of the download's line: "1024 МБ", "97,6 КБ". The unit is the smallest of Б, КБ, МБ
// and ГБ in which `scale_by` (the total, or what arrived when there is none) stays below
// 10 000, with one decimal while it is below 100 there, so that both figures of the line read
// in one unit. Cut, not rounded: a download never reads as complete before it is.
[[nodiscard]] std::string progress_size(std::uint64_t bytes, std::uint64_t scale_by);
// The same figure without its unit, for one that stands before another in that unit ("312" of
// "312 из 1024 МБ").
[[nodiscard]] std::string progress_figure(std::uint64_t bytes, std::uint64_t scale_by);

// A download's speed: "48 МБ/с", "4,2 МБ/с", "900 КБ/с", in the largest unit (up to ГБ) that
// reads at least 1, with one decimal below 10 of it; rounded to the nearest, as it is a
// measure, not a promise.
[[nodiscard]] std::string speed_text(double bytes_per_second);

// A figure and its unit as every size here is written: ("2,5", 3) gives "2,5 ГБ". `unit`
// counts powers of 1024, from 0 (Б) to 4 (ТБ).
[[nodiscard]] std::string size_in_unit(std::string_view figure, int unit);

}  // namespace zel_launcher::net
