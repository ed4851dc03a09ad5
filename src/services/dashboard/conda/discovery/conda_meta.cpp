/*
 * Turns the texts found in conda-meta into package and transaction records, and converts lists of
 * both to and from the detail document kept by the scan cache. Package files go through lenient
 * readers that leave an unusable field empty, while the stored document goes through strict
 * readers that stop at the first fault and pass its text up through the nesting. Both sides share
 * one simdjson parser per thread, so parsed elements are valid only until that thread parses
 * again, and results copy their strings out first. History text is gathered line by line into a
 * pending transaction that is flushed at each header and at the end.
 */
#include "services/dashboard/conda/discovery/conda_meta.hpp"

#include <simdjson.h>

#include <array>
#include <charconv>
#include <limits>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "services/dashboard/conda/catalogue/channel_names.hpp"
#include "support/expected.hpp"
#include "support/file_read.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"

// The order matters beyond output: the strict reader also accepts a record as an array and fills
// the fields by position. It requires each field listed here, so a field added to the list makes
// documents stored without it fail with "missing field".
TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::CondaPackageInfo, field("name", &R::name), field("version", &R::version),
                            field("build", &R::build), field("channel", &R::channel), field("license", &R::license),
                            field("sizeBytes", &R::size_bytes), field("url", &R::url), field("depends", &R::depends),
                            field("requiredBy", &R::required_by), field("files", &R::files));

TESSELLAR_JSON_ARRAY_RECORD(tessellar::conda::CondaHistoryTransaction, field("revision", &R::revision),
                            field("date", &R::date), field("action", &R::action), field("rawCommand", &R::raw_command),
                            field("specs", &R::specs));

// The two keys have to match those write_env_detail spells out by hand, otherwise read_env_detail
// rejects what was written.
TESSELLAR_JSON_LOCAL_ARRAY_RECORD(tessellar::conda::EnvDetail, field("packages", &R::packages),
                                  field("historyTransactions", &R::history_transactions));

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;
using simdjson::dom::element;
using simdjson::dom::element_type;

// One parser per thread: its buffers grow to the largest record met and are then reused.
simdjson::dom::parser& thread_parser() {
  // The parser owns the memory behind the elements it returns. A second parse on the same thread
  // invalidates them, so no element may be kept across calls.
  thread_local simdjson::dom::parser parser;
  return parser;
}

// ---- lenient field readers of the package records ----

// A number as its JSON text: integers as their digits, other numbers with a fraction or
// exponent.
std::string number_text(element value) {
  // Callers pass only numbers, as the default branch converts whatever is left to double.
  switch (value.type()) {
    case element_type::INT64: return std::to_string(std::int64_t(value));
    case element_type::UINT64: return std::to_string(std::uint64_t(value));
    default: {
      std::string text = fmt::format("{}", double(value));
      // fmt prints 3.0 as "3", which would look like an integer, so it becomes "3.0". A text such
      // as "1.5" or "1e+20" stays as it is, and the "n" in the set keeps "inf" and "nan" from
      // getting a suffix.
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return text;
    }
  }
}

// A value that is not an object counts as having no keys. A package file holding just [] is
// therefore read as a record with every field absent, and gets its name from the file.
std::optional<element> member(element record, std::string_view key) {
  element value;
  if (!record.is_object() || record.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

// Text of one key: a trimmed non-empty string, a boolean or a number; nothing otherwise.
std::optional<std::string> json_string(element record, std::string_view key) {
  const auto value = member(record, key);
  if (!value) return std::nullopt;
  switch (value->type()) {
    case element_type::BOOL: return bool(*value) ? "true" : "false";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: return number_text(*value);
    case element_type::STRING: {
      // The trimmed view points into the parser's memory, hence the copy on return. Blank text
      // counts as absent, which lets package_from_text fall back to the file name for a blank
      // "name".
      const auto trimmed = support::trim_unicode(std::string_view(*value));
      if (trimmed.empty()) return std::nullopt;
      return std::string(trimmed);
    }
    default: return std::nullopt;
  }
}

// The trimmed non-empty strings of an array key; an empty list for anything else.
std::vector<std::string> json_string_array(element record, std::string_view key) {
  std::vector<std::string> texts;
  const auto value = member(record, key);
  if (!value || !value->is_array()) return texts;
  for (const element item : simdjson::dom::array(*value)) {
    // Unusable items are dropped one by one without losing the list: ["a", 3, " "] gives just "a".
    if (!item.is_string()) continue;
    const auto trimmed = support::trim_unicode(std::string_view(item));
    if (!trimmed.empty()) texts.emplace_back(trimmed);
  }
  return texts;
}

// "size": a non-negative integer, or a text of digits with at most one leading "+"; 0 else.
std::uint64_t package_size(element record) {
  const auto value = member(record, "size");
  if (!value) return 0;
  // simdjson reports an integer as INT64 whenever it fits and as UINT64 only above that range, so
  // ordinary sizes arrive through the signed case. A number with a fraction, even 12.0, falls to
  // the default and gives 0.
  switch (value->type()) {
    case element_type::UINT64: return std::uint64_t(*value);
    case element_type::INT64: {
      const std::int64_t signed_size = std::int64_t(*value);
      return signed_size < 0 ? 0 : static_cast<std::uint64_t>(signed_size);
    }
    case element_type::STRING: {
      auto digits = support::trim_unicode(std::string_view(*value));
      if (digits.starts_with('+')) digits.remove_prefix(1);
      // After the one "+" removed above a digit must follow, so "++5" and "+" both give 0.
      if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
      std::uint64_t size = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
      // The whole text has to be consumed and the value has to fit: "12kb" stops at the "k" and
      // gives 0, as does a number beyond 64 bits.
      return ec == std::errc() && end == digits.data() + digits.size() ? size : 0;
    }
    default: return 0;
  }
}

// Text of one key when it is a non-blank string (trimmed) or a number.
std::optional<std::string> text_or_number(element record, std::string_view key) {
  const auto value = member(record, key);
  // Booleans are turned away here because json_string would return them as "true" or "false".
  if (!value || value->type() == element_type::BOOL) return std::nullopt;
  return json_string(record, key);
}

// Reads the record's own "name" only. The file name that package_from_text may substitute is not
// used, so a record without a name never yields a request.
std::optional<RequestedSpec> requested_spec(element record) {
  auto name = text_or_number(record, "name");
  if (!name) return std::nullopt;
  auto spec = text_or_number(record, "requested_spec");
  if (!spec) return std::nullopt;
  return RequestedSpec{.name = std::move(*name), .spec = std::move(*spec)};
}

// The record of a package file's text; the file's name stands in for a missing "name".
std::optional<PackageRecord> package_from_text(const std::string& text, const fs::path& file_name) {
  element record;
  // Elements read below refer to this parse, so nothing called before the return may use
  // thread_parser again.
  if (thread_parser().parse(text).get(record) != simdjson::SUCCESS) return std::nullopt;

  PackageRecord read{.package = {}, .requested = requested_spec(record)};
  CondaPackageInfo& package = read.package;
  if (auto name = json_string(record, "name")) {
    package.name = std::move(*name);
  } else {
    package.name = file_name.stem().string();
    // Strings from the document were already checked as UTF-8 by simdjson, but a file name can
    // hold arbitrary bytes. The stem is taken whole: "numpy-1.26.4-py312_0.json" without a "name"
    // gives the package name "numpy-1.26.4-py312_0".
    if (!support::is_valid_utf8(package.name)) return std::nullopt;
  }
  if (package.name.empty()) return std::nullopt;
  package.version = json_string(record, "version").value_or("");
  package.build = json_string(record, "build").value_or("");
  package.channel = normalize_channel(json_string(record, "channel").value_or(""));
  package.license = json_string(record, "license").value_or("");
  package.size_bytes = static_cast<double>(package_size(record));
  package.url = json_string(record, "url").value_or("");
  package.depends = json_string_array(record, "depends");
  package.files = json_string_array(record, "files");
  return read;
}

// ---- strict reader of the records' JSON form ----

using Fault = std::optional<std::string>;

std::string_view kind_name(element value) {
  switch (value.type()) {
    case element_type::ARRAY: return "sequence";
    case element_type::OBJECT: return "map";
    case element_type::INT64:
    case element_type::UINT64: return "integer";
    case element_type::DOUBLE: return "floating point";
    case element_type::STRING: return "string";
    case element_type::BOOL: return "boolean";
    default: return "null";
  }
}

// For a number where a text belongs this gives "invalid type: integer, expected a string".
std::string invalid_type(element value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", kind_name(value), expected);
}

// Declared ahead because the list and record readers below call it for their items, while its
// definition has to come after all read_strict_value overloads.
template <class T>
Fault read_strict(element value, T& out);

Fault read_strict_value(element value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out.assign(std::string_view(value));
  return std::nullopt;
}

// Integers are accepted too, so a size written without a fraction reads back.
Fault read_strict_value(element value, double& out) {
  if (!value.is_number()) return invalid_type(value, "f64");
  out = double(value);
  return std::nullopt;
}

// Checks sign and range before narrowing, and leaves `out` untouched on a fault. Non-negative
// INT64 values must be taken here, since that is the type simdjson gives to small integers such as
// 1.
Fault read_strict_value(element value, std::uint32_t& out) {
  std::uint64_t wide = 0;
  if (value.type() == element_type::UINT64) {
    wide = std::uint64_t(value);
  } else if (value.type() == element_type::INT64 && std::int64_t(value) >= 0) {
    wide = static_cast<std::uint64_t>(std::int64_t(value));
  } else if (value.type() == element_type::INT64) {
    return fmt::format("invalid value: integer `{}`, expected u32", std::int64_t(value));
  } else {
    return invalid_type(value, "u32");
  }
  // 4294967295 is the largest value that passes; 4294967296 is reported as out of range instead of
  // wrapping to 0.
  if (wide > std::numeric_limits<std::uint32_t>::max())
    return fmt::format("invalid value: integer `{}`, expected u32", wide);
  out = static_cast<std::uint32_t>(wide);
  return std::nullopt;
}

template <class T>
Fault read_strict_value(element value, std::vector<T>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  const simdjson::dom::array items(value);
  out.clear();
  out.reserve(items.size());
  for (const element item : items) {
    // The item is appended first and then filled in place, so on a fault the list ends with a
    // half-read entry. Callers discard the whole result in that case.
    if (auto fault = read_strict(item, out.emplace_back())) return fault;
  }
  return std::nullopt;
}

// Reads a declared record from an object or from an array of its values. The field list is known
// at compile time, and the folds below walk it in declared order.
template <support::DeclaredRecord T>
Fault read_strict_value(element value, T& out) {
  constexpr auto& fields = support::JsonRecord<T>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  const auto expected = [] { return fmt::format("struct {}", support::JsonRecord<T>::name); };

  if (value.is_array()) {
    const simdjson::dom::array items(value);
    // The array form has no keys to tell which value is absent, so its length must match exactly:
    // EnvDetail accepts [[], []] but not [[]].
    if (items.size() != count) {
      return fmt::format("invalid length {}, expected {} with {} elements", items.size(), expected(), count);
    }
    Fault fault;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((!(fault = read_strict(items.at(I).value_unsafe(), out.*(std::get<I>(fields).member)))) && ...);
    }
    (std::make_index_sequence<count>{});
    return fault;
  }
  if (!value.is_object()) return invalid_type(value, expected());

  std::array<bool, count> seen{};
  for (const auto [key, item] : simdjson::dom::object(value)) {
    Fault fault;
    // The || fold stops at the field whose key matches; a key that matches none leaves `fault`
    // empty and is skipped. `seen` is set after the read, so a second occurrence of a key is
    // reported as a duplicate instead of overwriting the first value.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((std::get<I>(fields).key == key ? (fault = seen[I] ? Fault(fmt::format("duplicate field `{}`", key))
                                                                : read_strict(item, out.*(std::get<I>(fields).member)),
                                                seen[I] = true, true)
                                             : false) ||
             ...);
    }
    (std::make_index_sequence<count>{});
    if (fault) return fault;
  }
  // Absent keys are looked for only once the object has been read through, so a bad value is
  // reported before a missing field. Of several missing fields the first declared one is named: {}
  // read as EnvDetail gives "missing field `packages`".
  Fault missing;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((seen[I] || (missing = fmt::format("missing field `{}`", std::get<I>(fields).key), false)) && ...);
  }
  (std::make_index_sequence<count>{});
  return missing;
}

// Templates find the overloads for standard types only if these are declared above this point, so
// a new read_strict_value overload belongs before it.
template <class T>
Fault read_strict(element value, T& out) {
  return read_strict_value(value, out);
}

// ---- history ----

struct PendingTransaction {
  std::string date;
  std::string command;
  std::vector<std::string> added;
  std::vector<std::string> removed;

  // Lets flush skip the state before the first header. Marked lines that come before any header do
  // count, and form a transaction with an empty date.
  bool empty() const { return date.empty() && command.empty() && added.empty() && removed.empty(); }
};

// Removals are judged before the command: "-a-1" with "+a-2" is "update" even under a create
// command. Without removals, a command containing "create" wins over the added specs, so "install"
// is left for additions under other commands.
std::string_view transaction_action(const PendingTransaction& pending) {
  if (!pending.removed.empty()) return pending.added.empty() ? "remove" : "update";
  if (pending.command.find("create") != std::string::npos) return "create";
  return pending.added.empty() ? "unknown" : "install";
}

void flush(PendingTransaction& pending, std::vector<CondaHistoryTransaction>& transactions) {
  if (pending.empty()) return;
  CondaHistoryTransaction transaction;
  // Numbered from the transactions already kept, so a skipped empty one leaves no gap.
  transaction.revision = static_cast<std::uint32_t>(transactions.size() + 1);
  transaction.date = std::move(pending.date);
  // Must run before the command and the added specs are moved out, because the action is derived
  // from them.
  transaction.action = std::string(transaction_action(pending));
  transaction.raw_command = std::move(pending.command);
  transaction.specs = std::move(pending.added);
  transaction.specs.insert(transaction.specs.end(), std::make_move_iterator(pending.removed.begin()),
                           std::make_move_iterator(pending.removed.end()));
  transactions.push_back(std::move(transaction));
  // The moved-from members have unspecified contents; resetting them keeps old specs out of the
  // next transaction.
  pending = {};
}

// The line without every leading `mark`, trimmed.
std::string spec_after(std::string_view line, char mark) {
  // A line made only of marks gives npos, which the min turns into the full length, so the result
  // is an empty text and not an out-of-range removal.
  line.remove_prefix(std::min(line.find_first_not_of(mark), line.size()));
  return std::string(support::trim_unicode(line));
}

}  // namespace

std::optional<CondaPackageInfo> parse_package_json(const fs::path& path) {
  const auto text = support::read_whole_file(path);
  if (!text) return std::nullopt;
  auto read = package_from_text(*text, path.filename());
  if (!read) return std::nullopt;
  return std::move(read->package);
}

std::optional<PackageRecord> parse_package_record_at(int folder_fd, std::string_view name) {
  // simdjson may read SIMDJSON_PADDING bytes past the end of its input. The parser copies a string
  // whose spare capacity is smaller than that.
  const auto text = support::read_whole_file_at(folder_fd, name.data(), simdjson::SIMDJSON_PADDING);
  if (!text) return std::nullopt;
  return package_from_text(*text, fs::path(name));
}

std::vector<CondaHistoryTransaction> parse_conda_history(std::string_view text) {
  std::vector<CondaHistoryTransaction> transactions;
  PendingTransaction pending;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && raw.ends_with('\r')) raw.remove_suffix(1);
    const auto line = support::trim_unicode(raw);
    if (line.empty()) continue;
    // The length test keeps size() - 6 from wrapping below. "==> 2024-01-02 10:00:00 <==" gives
    // the date "2024-01-02 10:00:00".
    if (line.size() >= 6 && line.starts_with("==>") && line.ends_with("<==")) {
      // A header closes the transaction before it, so the flush has to come before the new date is
      // stored.
      flush(pending, transactions);
      pending.date = std::string(support::trim_unicode(line.substr(3, line.size() - 6)));
    } else if (line.starts_with("# cmd:")) {
      // A later command line under the same header replaces the earlier one. Other comment lines
      // match no branch and are ignored.
      pending.command = std::string(support::trim_unicode(line.substr(6)));
    } else if (line.front() == '+') {
      pending.added.push_back(spec_after(line, '+'));
    } else if (line.front() == '-') {
      pending.removed.push_back(spec_after(line, '-'));
    }
  }
  // No header follows the last transaction, so it is still pending here.
  flush(pending, transactions);
  return transactions;
}

std::string write_env_detail(const std::vector<CondaPackageInfo>& packages,
                             const std::vector<CondaHistoryTransaction>& transactions) {
  support::Json document = support::Json::object();
  support::Json& listed = document["packages"] = support::Json::array();
  for (const auto& package : packages) {
    support::Json entry = support::JsonCodec<CondaPackageInfo>::encode(package);
    // Emptied but not left out, because read_env_detail requires the "files" key in each package
    // object.
    entry["files"] = support::Json::array();
    listed.push_back(std::move(entry));
  }
  document["historyTransactions"] = support::to_json(transactions);
  return support::dump_compact(document);
}

support::Expected<EnvDetail, std::string> read_env_detail(std::string_view text) {
  element document;
  // Given a pointer and a length, simdjson copies the text into a padded buffer of its own, so the
  // view needs no spare room behind it.
  if (const auto error = thread_parser().parse(text.data(), text.size()).get(document); error != simdjson::SUCCESS) {
    return tl::unexpected(std::string(simdjson::error_message(error)));
  }
  EnvDetail detail;
  // A fault may leave `detail` partly filled; it is dropped and only the message is returned.
  if (auto fault = read_strict(document, detail)) return tl::unexpected(std::move(*fault));
  return detail;
}

}  // namespace tessellar::conda

namespace tessellar::support {}  // namespace tessellar::support
