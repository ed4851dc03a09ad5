/*
 * Turns one output line of a tool into an overall progress value and reports it when it goes
 * beyond what the step has already reached. The line is scanned for known phrases and for a
 * percentage. A phrase picks a stage of the whole run, and in some stages a percentage, or for
 * downloads a counter, places the value inside it. The result is rounded to basis points and
 * offered to the step's atomic mark; a line that raises the mark yields a report to emit.
 */
#include "executor/progress_estimate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <string>

#include "support/text.hpp"

namespace tessellar::executor {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` begins with `word`, ASCII letters of `text` in any case; `word` is lower case.
bool starts_with_caseless(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(text[i]) != word[i]) return false;
  }
  return true;
}

std::size_t find_caseless(std::string_view text, std::string_view word) {
  // Adding on the left avoids the unsigned wrap that a subtraction would give for a text shorter
  // than the word.
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (starts_with_caseless(text.substr(at), word)) return at;
  }
  return std::string_view::npos;
}

// The phrases of the estimate. Each line is scanned once for all of them, without a lower-cased
// copy: the scan runs for every output line of a task.
enum Keyword : std::uint8_t {
  // Each value is both an index into the tables below and a bit position in a 32-bit mask, so
  // there can be at most 32 keywords.
  kTransactionFinished,
  kTransaction,
  kComplete,
  kFinished,
  kSuccessfullyCreated,
  kEnvironmentCreated,
  kLinking,
  kInstalling,
  kExecutingTransaction,
  kTransactionStarting,
  kStartingTransaction,
  kExtract,
  kDownload,
  kFetch,
  kSolving,
  kLookingFor,
  kCollectingPackage,
  kSpecs,
  kRepoquery,
  kChannel,
  kIndex,
  kRepodata,
  kMetadata,
  kCreate,
  kPrefix,
  kKeywordCount,
};

// Entries follow the order of Keyword and must be lower case, since the scanned text is folded
// before the comparison. A missing entry leaves an empty view at the end, which the assertion
// below rejects; swapped entries would go unnoticed.
constexpr std::array<std::string_view, kKeywordCount> kKeywordText = {
    "transaction finished",
    "transaction",
    "complete",
    "finished",
    "successfully created",
    "environment created",
    "linking",
    "installing",
    "executing transaction",
    "transaction starting",
    "starting transaction",
    "extract",
    "download",
    "fetch",
    "solving",
    "looking for",
    "collecting package",
    "specs",
    "repoquery",
    "channel",
    "index",
    "repodata",
    "metadata",
    "create",
    "prefix",
};

// Every keyword is at least this long: its first bytes, lower-cased, as one number are compared
// first, so most places that start like no keyword cost a single comparison.
constexpr std::size_t kPrefixBytes = 4;
// Strictly longer, not equal: this lets the scan stop kPrefixBytes before the end of the line.
static_assert(std::all_of(kKeywordText.begin(), kKeywordText.end(),
                          [](std::string_view word) { return word.size() > kPrefixBytes; }));

constexpr std::uint32_t lowered_prefix(const char* at) {
  std::uint32_t prefix = 0;
  for (std::size_t i = 0; i < kPrefixBytes; ++i) {
    // The first byte lands in the low bits on any machine; the unsigned cast keeps bytes above 127
    // from spreading their sign over the others. The caller must have kPrefixBytes readable bytes.
    prefix |= std::uint32_t{static_cast<unsigned char>(ascii_lower(at[i]))} << (8 * i);
  }
  return prefix;
}

constexpr std::array<std::uint32_t, kKeywordCount> kKeywordPrefixes = [] {
  std::array<std::uint32_t, kKeywordCount> prefixes{};
  for (std::size_t k = 0; k < kKeywordText.size(); ++k) prefixes[k] = lowered_prefix(kKeywordText[k].data());
  return prefixes;
}();

// Whether the text from `at` holds `word`, whose first bytes matched already.
bool rest_matches(const char* at, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - at) < word.size()) return false;
  for (std::size_t i = kPrefixBytes; i < word.size(); ++i) {
    if (ascii_lower(at[i]) != word[i]) return false;
  }
  return true;
}

// For each lower-case letter, the keywords that begin with it.
constexpr std::array<std::uint32_t, 26> kKeywordsByLetter = [] {
  std::array<std::uint32_t, 26> by_letter{};
  for (std::size_t k = 0; k < kKeywordText.size(); ++k) {
    // Bit k stands for keyword k: 't' begins keywords 0, 1 and 9, so its entry is 1 + 2 + 512 =
    // 515.
    by_letter[static_cast<std::size_t>(kKeywordText[k][0] - 'a')] |= std::uint32_t{1} << k;
  }
  return by_letter;
}();

// The set of keywords a line contains, as bits. Overlapping phrases are all recorded: "executing
// transaction" sets its own bit and, further along, that of "transaction".
class KeywordsFound {
 public:
  explicit KeywordsFound(std::string_view line) {
    if (line.size() <= kPrefixBytes) return;
    const char* const end = line.data() + line.size();
    // No keyword starts in the last bytes, which are shorter than any.
    for (const char* at = line.data(); at != end - kPrefixBytes; ++at) {
      const char c = ascii_lower(*at);
      if (c < 'a' || c > 'z') continue;
      // Keywords already found are masked out, so a repeated phrase is not compared again.
      std::uint32_t left = kKeywordsByLetter[static_cast<std::size_t>(c - 'a')] & ~found_;
      if (left == 0) continue;
      const std::uint32_t prefix = lowered_prefix(at);
      // Each round clears the lowest set bit. There is no early exit, because several keywords can
      // match at one place, as "transaction" and "transaction finished" do.
      for (; left != 0; left &= left - 1) {
        const auto k = static_cast<std::size_t>(std::countr_zero(left));
        if (prefix == kKeywordPrefixes[k] && rest_matches(at, end, kKeywordText[k])) found_ |= std::uint32_t{1} << k;
      }
    }
  }

  bool any(std::initializer_list<Keyword> keywords) const {
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](Keyword k) { return (found_ & (std::uint32_t{1} << k)) != 0; });
  }

 private:
  std::uint32_t found_ = 0;
};

// The run of digits that ends `left`, or none when it is empty.
std::optional<std::uint64_t> trailing_number(std::string_view left) {
  // The digits must touch the end: "step 3" gives 3, but a space after the 3 gives none.
  std::size_t start = left.size();
  while (start > 0 && is_digit(left[start - 1])) --start;
  if (start == left.size()) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(left.data() + start, left.data() + left.size(), value);
  // A number too large for 64 bits counts as none.
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

// The first run of digits in `right`, or none when it has no digit.
std::optional<std::uint64_t> leading_number(std::string_view right) {
  // Text before the first digit is skipped, so "about 12 files" gives 12.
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
  // Callers rule out a zero denominator first; a counter past its total, such as 15/12, is held at
  // 1.
  return std::clamp(static_cast<double>(c.numerator) / static_cast<double>(c.denominator), 0.0, 1.0);
}

bool is_percent_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::optional<double> parse_fraction_progress(std::string_view line) {
  // Lower case matters only for " of ": digits and "/" are the same in either.
  const std::string_view text = line;
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    auto counter = counter_around(text, slash, 1);
    if (!counter) return std::nullopt;
    // A zero total, as in "0/0", settles nothing: the search goes on with " of ".
    if (counter->denominator > 0) return ratio(*counter);
  }
  const std::size_t of = find_caseless(text, " of ");
  if (of == std::string_view::npos) return std::nullopt;
  // The separator includes both spaces, so in "3 of 12" the left part ends in its digit and the
  // result is 0.25.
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
    // number_end bounds what is converted, while i bounds what is consumed. For "3.5 %" both pass
    // the 5; for "3. %" the conversion stops after the 3 although the scan has passed the point.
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
    // Not a percentage: the scan resumes right after this number, so the 50 in "12 of 50%" is
    // still found.
    i = after_number;
  }
  return std::nullopt;
}

std::optional<double> estimate_progress(std::string_view line) {
  const KeywordsFound l(line);
  const std::optional<double> p = parse_percentage(line);
  // Moves the value within a stage: linking at 50% gives 0.82 + 0.12 * 0.5 = 0.88, which is also
  // the fixed value without a percentage.
  const auto with_p = [&](double base, double width, double without) { return p ? base + width * *p : without; };

  // The order of the tests decides when a line holds several phrases. Later stages come first, so
  // "Extracting downloaded files" counts as extraction.
  if (l.any({kTransactionFinished})) return 0.96;
  if (l.any({kTransaction}) && l.any({kComplete, kFinished})) return 0.96;
  if (l.any({kSuccessfullyCreated, kEnvironmentCreated})) return 0.96;
  if (l.any({kLinking, kInstalling, kExecutingTransaction})) return with_p(0.82, 0.12, 0.88);
  if (l.any({kTransactionStarting, kStartingTransaction})) return 0.80;
  if (l.any({kExtract})) return with_p(0.58, 0.78 - 0.58, 0.68);
  if (l.any({kDownload, kFetch})) {
    // The percentage wins over a counter: 50% gives 0.32 + 0.24 * 0.5 = 0.44, while "Download
    // 3/12" gives 0.32 + 0.24 * 0.25 = 0.38.
    if (p) return 0.32 + (0.56 - 0.32) * *p;
    if (auto f = parse_fraction_progress(line)) return 0.32 + (0.56 - 0.32) * *f;
    return l.any({kComplete, kFinished}) ? 0.56 : 0.40;
  }
  if (l.any({kSolving, kLookingFor, kCollectingPackage, kSpecs, kRepoquery})) return with_p(0.18, 0.12, 0.24);
  if (l.any({kChannel, kIndex, kRepodata, kMetadata})) return 0.16;
  if (l.any({kCreate, kPrefix})) return 0.12;
  // Without a phrase the percentage is spread over 0.20 to 0.90, so 50% gives 0.55 and 100% stays
  // below the 0.96 of a finished transaction.
  if (p) return 0.20 + 0.70 * *p;
  return std::nullopt;
}

std::uint64_t to_basis_points(double fraction) {
  // Clamped before the cast, so a negative fraction cannot wrap to a huge unsigned value; 0.44
  // becomes 4400.
  return static_cast<std::uint64_t>(std::llround(std::clamp(fraction, 0.0, 1.0) * 10000.0));
}

bool ProgressMark::raise(std::uint64_t basis_points) {
  std::uint64_t old = basis_points_.load();
  // A failed exchange reloads `old`, so the loop ends once another thread has reached this value
  // or the exchange succeeds. After a success `old` still holds the lower mark, which makes the
  // result below true.
  while (old < basis_points && !basis_points_.compare_exchange_weak(old, basis_points)) {
  }
  return basis_points > old;
}

std::optional<ProgressReport> raise_progress(ProgressMark& mark, std::uint8_t progress_mode, std::string_view line) {
  if (progress_mode == 0) return std::nullopt;
  const std::optional<double> estimate = estimate_progress(line);
  // An equal value does not raise the mark, so repeated lines of one stage report once. The
  // comparison uses whole basis points, while the report keeps the unrounded estimate.
  if (!estimate || !mark.raise(to_basis_points(*estimate))) return std::nullopt;
  return ProgressReport{*estimate, std::string(support::trim_unicode(line))};
}

void maybe_bump_progress(const EventEmitter& emit, std::string_view task_id, ProgressMark& mark,
                         std::uint8_t progress_mode, std::string_view line) {
  // The mark is already raised here, so an emission that fails is not repeated for the same value.
  if (auto report = raise_progress(mark, progress_mode, line))
    emit_progress(emit, task_id, report->message, report->progress);
}

}  // namespace tessellar::executor
