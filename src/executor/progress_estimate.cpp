#include "executor/progress_estimate.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <string>

#include "support/text.hpp"

namespace tessellar::executor {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// The run of digits that ends `left`, or none when it is empty.
std::optional<std::uint64_t> trailing_number(std::string_view left) {
  std::size_t start = left.size();
  while (start > 0 && is_digit(left[start - 1])) --start;
  if (start == left.size()) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(left.data() + start, left.data() + left.size(), value);
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

// The first run of digits in `right`, or none when it has no digit.
std::optional<std::uint64_t> leading_number(std::string_view right) {
  const std::size_t start = right.find_first_of("0123456789");
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t end = start;
  while (end < right.size() && is_digit(right[end])) ++end;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(right.data() + start, right.data() + end, value);
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

// Numerator and denominator around a separator; nullopt for "none", a zero denominator kept.
struct Counter {
  std::uint64_t numerator;
  std::uint64_t denominator;
};
std::optional<Counter> counter_around(std::string_view line, std::size_t at, std::size_t separator_length) {
  auto numerator = trailing_number(line.substr(0, at));
  if (!numerator) return std::nullopt;
  auto denominator = leading_number(line.substr(at + separator_length));
  if (!denominator) return std::nullopt;
  return Counter{*numerator, *denominator};
}

double ratio(const Counter& c) {
  return std::clamp(static_cast<double>(c.numerator) / static_cast<double>(c.denominator), 0.0, 1.0);
}

bool is_percent_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::optional<double> parse_fraction_progress(std::string_view line) {
  const std::string lowered = support::to_ascii_lower(line);
  const std::string_view text = lowered;
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    auto counter = counter_around(text, slash, 1);
    if (!counter) return std::nullopt;
    if (counter->denominator > 0) return ratio(*counter);
  }
  const std::size_t of = text.find(" of ");
  if (of == std::string_view::npos) return std::nullopt;
  auto counter = counter_around(text, of, 4);
  if (!counter || counter->denominator == 0) return std::nullopt;
  return ratio(*counter);
}

std::optional<double> parse_percentage(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (!is_digit(line[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < line.size() && is_digit(line[i])) ++i;
    std::size_t number_end = i;
    if (i < line.size() && line[i] == '.') {
      ++i;
      while (i < line.size() && is_digit(line[i])) ++i;
    }
    if (i == line.size()) return std::nullopt;  // the line ends inside the number
    const std::size_t after_number = i;
    if (after_number > number_end + 1) number_end = after_number;  // digits after the point
    while (i < line.size() && is_percent_space(line[i])) ++i;
    if (i < line.size() && line[i] == '%') {
      double value = 0;
      auto [ptr, ec] = std::from_chars(line.data() + start, line.data() + number_end, value);
      if (ec != std::errc{}) return std::nullopt;
      return std::clamp(value / 100.0, 0.0, 1.0);
    }
    i = after_number;
  }
  return std::nullopt;
}

std::optional<double> estimate_progress(std::string_view line) {
  const std::string lowered = support::to_ascii_lower(line);
  const std::string_view l = lowered;
  const std::optional<double> p = parse_percentage(line);
  const auto with_p = [&](double base, double width, double without) { return p ? base + width * *p : without; };

  if (contains_any(l, {"transaction finished"})) return 0.96;
  if (contains_any(l, {"transaction"}) && contains_any(l, {"complete", "finished"})) return 0.96;
  if (contains_any(l, {"successfully created", "environment created"})) return 0.96;
  if (contains_any(l, {"linking", "installing", "executing transaction"})) return with_p(0.82, 0.12, 0.88);
  if (contains_any(l, {"transaction starting", "starting transaction"})) return 0.80;
  if (contains_any(l, {"extract"})) return with_p(0.58, 0.78 - 0.58, 0.68);
  if (contains_any(l, {"download", "fetch"})) {
    if (p) return 0.32 + (0.56 - 0.32) * *p;
    if (auto f = parse_fraction_progress(line)) return 0.32 + (0.56 - 0.32) * *f;
    return contains_any(l, {"complete", "finished"}) ? 0.56 : 0.40;
  }
  if (contains_any(l, {"solving", "looking for", "collecting package", "specs", "repoquery"})) {
    return with_p(0.18, 0.12, 0.24);
  }
  if (contains_any(l, {"channel", "index", "repodata", "metadata"})) return 0.16;
  if (contains_any(l, {"create", "prefix"})) return 0.12;
  if (p) return 0.20 + 0.70 * *p;
  return std::nullopt;
}

std::uint64_t to_basis_points(double fraction) {
  return static_cast<std::uint64_t>(std::llround(std::clamp(fraction, 0.0, 1.0) * 10000.0));
}

bool ProgressMark::raise(std::uint64_t basis_points) {
  std::uint64_t old = basis_points_.load();
  while (old < basis_points && !basis_points_.compare_exchange_weak(old, basis_points)) {
  }
  return basis_points > old;
}

void maybe_bump_progress(const EventEmitter& emit, std::string_view task_id, ProgressMark& mark,
                         std::uint8_t progress_mode, std::string_view line) {
  if (progress_mode == 0) return;
  const std::optional<double> estimate = estimate_progress(line);
  if (!estimate) return;
  if (!mark.raise(to_basis_points(*estimate))) return;
  emit_progress(emit, task_id, support::trim_unicode(line), *estimate);
}

}  // namespace tessellar::executor
