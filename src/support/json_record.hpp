#pragma once

// The JSON record layer: each record declares its fields once, and that declaration drives
// both encoding and strict decoding.
//
//   struct WindowPosition { std::int32_t x = 0; std::int32_t y = 0; };
//   struct Settings {
//     std::string theme;
//     bool welcome_completed = false;
//     std::optional<WindowPosition> last_position;
//     std::string update_check_frequency = "weekly";
//     std::optional<std::string> note;
//   };
//
//   template <>
//   struct tessellar::support::JsonRecord<WindowPosition> {
//     static constexpr std::string_view name = "WindowPosition";  // "struct WindowPosition" in errors
//     static constexpr bool accepts_array = true;                 // also readable as [x, y]
//                                                                 // (a short array may omit
//                                                                 // trailing fields that have
//                                                                 // a fallback)
//     static constexpr auto fields = std::tuple{
//         field("x", &WindowPosition::x),
//         field("y", &WindowPosition::y),
//     };
//   };
//   template <>
//   struct tessellar::support::JsonRecord<Settings> {
//     static constexpr std::string_view name = "Settings";
//     static constexpr auto fields = std::tuple{
//         field("theme", &Settings::theme),                                   // required
//         field("welcomeCompleted", &Settings::welcome_completed).or_default(),  // missing: bool{}
//         field("lastPosition", &Settings::last_position),                    // optional: missing or null
//         field("frequency", &Settings::update_check_frequency).or_else(weekly),  // missing: weekly()
//         field("note", &Settings::note).skip_if_empty(),                     // not written when empty
//     };
//   };
//
// Keys are exact texts, so a record picks camelCase, snake_case or any other key per field.
// Enumerations declare their texts in a JsonEnum specialisation:
//
//   template <>
//   struct tessellar::support::JsonEnum<Kind> {
//     static constexpr std::string_view name = "Kind";
//     static constexpr std::array values{std::pair{Kind::A, std::string_view("a")}, ...};
//   };
//
// Decoding follows the conventional strict reader: keys compared exactly, undeclared keys
// skipped, null only for optional fields, integers range-checked, one error text for the first
// fault. Other types plug in through a JsonCodec specialisation built on JsonNode.
//
// A record that headers many files include only declares its codec there; its fields stay in the
// .cpp file that encodes it, declared once with TESSELLAR_JSON_RECORD (see the end of this
// file and json_codec.hpp).

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "support/expected.hpp"
#include "support/json_codec.hpp"
#include "support/json_spans.hpp"
#include "support/json_writer.hpp"

namespace tessellar::support {

// A value being decoded, with its place in the source text when there is one.
class JsonNode {
 public:
  explicit JsonNode(const Json& value, const SourceSpan* span = nullptr) : value_(&value), span_(span) {}

  const Json& value() const { return *value_; }
  // Whether the value was parsed from text (its faults then carry positions).
  bool from_text() const { return span_ != nullptr; }

  // The i-th element of an array.
  JsonNode element(std::size_t index) const;
  // The value of the i-th member of an object, as met while iterating its items.
  JsonNode member(std::size_t index, const Json& member_value) const;

  // "invalid type: {found}, expected {expected}".
  DecodeError invalid_type(std::string_view expected) const;
  // "invalid value: {found}, expected {expected}".
  DecodeError invalid_value(std::string_view expected) const;
  // A fault of the value as a whole, placed just past it ("missing field", "invalid length").
  DecodeError error(std::string message) const;
  // A fault at the element `index` of an array, placed at its first byte.
  DecodeError error_at_element(std::size_t index, std::string message) const;

  // The keys repeated in this object, when the text was parsed keeping repeats.
  std::span<const RepeatedKey> repeated_keys() const;
  // "duplicate field `{}`", placed just past the repeated key.
  DecodeError repeated_key_error(const RepeatedKey& repeat) const;

 private:
  DecodeError at(std::string message, std::size_t offset) const;

  const Json* value_;
  const SourceSpan* span_;
};

// What a fault found: "integer `5`", "string \"x\"", "floating point `1.5`", "null", "map", ...
std::string describe_json_value(const Json& value);

template <class T>
concept DeclaredRecord = requires {
  { JsonRecord<T>::name } -> std::convertible_to<std::string_view>;
  JsonRecord<T>::fields;
};

template <class T>
concept DeclaredEnum = std::is_enum_v<T> && requires {
  { JsonEnum<T>::name } -> std::convertible_to<std::string_view>;
  JsonEnum<T>::values;
};

template <class T>
Json to_json(const T& value) {
  return JsonCodec<T>::encode(value);
}

// The value written straight as text; a codec without a writer of its own goes through its tree.
template <class T>
void write_json(JsonWriter& out, const T& value) {
  if constexpr (requires { JsonCodec<T>::write(out, value); }) {
    JsonCodec<T>::write(out, value);
  } else {
    out.value(JsonCodec<T>::encode(value));
  }
}

// The same text as dump_compact(to_json(value)), without building the tree.
template <class T>
std::string to_json_text(const T& value) {
  std::string text;
  JsonWriter out(text);
  write_json(out, value);
  return text;
}

// Strict decoding of an already parsed value; the error is the bare reader text.
template <class T>
support::Expected<T, std::string> from_json(const Json& value) {
  auto decoded = JsonCodec<T>::decode(JsonNode(value));
  if (!decoded) return tl::unexpected(std::move(decoded.error().message));
  return std::move(*decoded);
}

// Parse and decode in one go; every error carries " at line {} column {}".
template <class T>
support::Expected<T, std::string> read_json(std::string_view text) {
  // The record refuses a repeat of a key it declares; other repeated keys are skipped like any
  // undeclared key.
  auto parsed = parse_json_with_spans(text, RepeatedKeys::Record);
  if (!parsed) return tl::unexpected(parsed.error().message + position_suffix(text, parsed.error().offset));
  auto decoded = JsonCodec<T>::decode(JsonNode(parsed->value, &parsed->span));
  if (!decoded) {
    auto& error = decoded.error();
    return tl::unexpected(error.offset ? error.message + position_suffix(text, *error.offset) : error.message);
  }
  return std::move(*decoded);
}

// ---- field declarations ----

namespace json_detail {

struct Required {};
struct ValueInitialised {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
bool is_empty_value(const T& value) {
  if constexpr (is_optional<T>::value) {
    return !value.has_value();
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;
  }
}

// The record's name in errors: its type's name without the namespaces.
constexpr std::string_view unqualified_name(std::string_view type) {
  const auto colon = type.rfind(':');
  return colon == std::string_view::npos ? type : type.substr(colon + 1);
}

}  // namespace json_detail

template <class Owner, class Member, class Fallback = json_detail::Required>
struct JsonField {
  using owner_type = Owner;
  using member_type = Member;

  std::string_view key;
  Member Owner::*member;
  Fallback fallback{};
  bool skip_empty = false;

  // A missing key takes the member type's value-initialised value (not the record's own
  // member initialiser).
  constexpr JsonField<Owner, Member, json_detail::ValueInitialised> or_default() const {
    return {key, member, {}, skip_empty};
  }
  // A missing key takes `make()`.
  template <class Make>
  constexpr JsonField<Owner, Member, Make> or_else(Make make) const {
    return {key, member, make, skip_empty};
  }
  // Not written at all when empty (an optional without value, an empty list or text).
  constexpr JsonField skip_if_empty() const
      requires(json_detail::is_optional<Member>::value || requires(const Member& m) { m.empty(); }) {
    return {key, member, fallback, true};
  }

  static constexpr bool has_fallback = !std::is_same_v<Fallback, json_detail::Required>;
  static constexpr bool is_optional = json_detail::is_optional<Member>::value;

  // The value of a missing key, or nothing when the key is required.
  std::optional<Member> missing_value() const {
    if constexpr (std::is_same_v<Fallback, json_detail::ValueInitialised>) {
      return Member{};
    } else if constexpr (has_fallback) {
      return Member(fallback());
    } else if constexpr (is_optional) {
      return Member{};
    } else {
      return std::nullopt;
    }
  }
};

// A required key (for an optional member: absent and null both mean empty).
template <class Owner, class Member>
constexpr JsonField<Owner, Member> field(std::string_view key, Member Owner::*member) {
  return {key, member, {}, false};
}

// One text of an enumeration (TESSELLAR_JSON_ENUM).
template <class E>
constexpr std::pair<E, std::string_view> enum_text(E value, std::string_view text) {
  return {value, text};
}

// ---- codecs of the standard types ----

namespace json_detail {

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool is_signed = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return is_signed ? "i8" : "u8";
    case 2: return is_signed ? "i16" : "u16";
    case 4: return is_signed ? "i32" : "u32";
    default: return is_signed ? "i64" : "u64";
  }
}

}  // namespace json_detail

template <>
struct JsonCodec<bool> {
  static Json encode(bool value) { return value; }
  static void write(JsonWriter& out, bool value) { out.boolean(value); }
  static Decoded<bool> decode(const JsonNode& node) {
    if (!node.value().is_boolean()) return tl::unexpected(node.invalid_type("a boolean"));
    return node.value().get<bool>();
  }
};

template <>
struct JsonCodec<std::string> {
  static Json encode(const std::string& value) { return value; }
  static void write(JsonWriter& out, const std::string& value) { out.string(value); }
  static Decoded<std::string> decode(const JsonNode& node) {
    if (!node.value().is_string()) return tl::unexpected(node.invalid_type("a string"));
    return node.value().get<std::string>();
  }
};

template <std::integral I>
requires(!std::is_same_v<I, bool> && !std::is_same_v<I, char>) struct JsonCodec<I> {
  static Json encode(I value) { return value; }
  static void write(JsonWriter& out, I value) {
    if constexpr (std::is_signed_v<I>) {
      out.integer(value);
    } else {
      out.unsigned_integer(value);
    }
  }
  static Decoded<I> decode(const JsonNode& node) {
    constexpr auto name = json_detail::integer_name<I>();
    const Json& value = node.value();
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
      const auto magnitude = value.get<std::uint64_t>();
      if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        return tl::unexpected(node.invalid_value(name));
      }
      return static_cast<I>(magnitude);
    }
    if (value.is_number_integer()) {
      const auto signed_value = value.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<I>) {
        return tl::unexpected(node.invalid_value(name));
      } else {
        if (signed_value < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          return tl::unexpected(node.invalid_value(name));
        }
        return static_cast<I>(signed_value);
      }
    }
    return tl::unexpected(node.invalid_type(name));
  }
};

template <std::floating_point F>
struct JsonCodec<F> {
  static Json encode(F value) { return static_cast<double>(value); }
  static void write(JsonWriter& out, F value) { out.floating(static_cast<double>(value)); }
  static Decoded<F> decode(const JsonNode& node) {
    if (!node.value().is_number()) return tl::unexpected(node.invalid_type(sizeof(F) == 4 ? "f32" : "f64"));
    return static_cast<F>(node.value().get<double>());
  }
};

// Any JSON value, kept as it is.
template <>
struct JsonCodec<Json> {
  static Json encode(const Json& value) { return value; }
  static void write(JsonWriter& out, const Json& value) { out.value(value); }
  static Decoded<Json> decode(const JsonNode& node) { return node.value(); }
};

template <class T>
struct JsonCodec<std::optional<T>> {
  static Json encode(const std::optional<T>& value) { return value ? JsonCodec<T>::encode(*value) : Json(nullptr); }
  static void write(JsonWriter& out, const std::optional<T>& value) {
    if (value) {
      write_json<T>(out, *value);
    } else {
      out.null();
    }
  }
  static Decoded<std::optional<T>> decode(const JsonNode& node) {
    if (node.value().is_null()) return std::optional<T>();
    auto inner = JsonCodec<T>::decode(node);
    if (!inner) return tl::unexpected(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
};

// A value shared read-only, never null: the value's own JSON.
template <class T>
struct JsonCodec<std::shared_ptr<const T>> {
  static Json encode(const std::shared_ptr<const T>& value) { return JsonCodec<T>::encode(*value); }
  static void write(JsonWriter& out, const std::shared_ptr<const T>& value) { write_json<T>(out, *value); }
  static Decoded<std::shared_ptr<const T>> decode(const JsonNode& node) {
    auto inner = JsonCodec<T>::decode(node);
    if (!inner) return tl::unexpected(std::move(inner.error()));
    return std::shared_ptr<const T>(std::make_shared<const T>(std::move(*inner)));
  }
};

template <class T>
struct JsonCodec<std::vector<T>> {
  static Json encode(const std::vector<T>& values) {
    Json out = Json::array();
    for (const auto& value : values) out.push_back(JsonCodec<T>::encode(value));
    return out;
  }
  static void write(JsonWriter& out, const std::vector<T>& values) {
    out.begin_array();
    for (const auto& value : values) write_json<T>(out, value);
    out.end_array();
  }
  static Decoded<std::vector<T>> decode(const JsonNode& node) {
    if (!node.value().is_array()) return tl::unexpected(node.invalid_type("a sequence"));
    std::vector<T> out;
    out.reserve(node.value().size());
    for (std::size_t i = 0; i < node.value().size(); ++i) {
      auto element = JsonCodec<T>::decode(node.element(i));
      if (!element) return tl::unexpected(std::move(element.error()));
      out.push_back(std::move(*element));
    }
    return out;
  }
};

template <class T>
struct JsonCodec<std::map<std::string, T>> {
  static Json encode(const std::map<std::string, T>& values) {
    Json out = Json::object();
    for (const auto& [key, value] : values) out[key] = JsonCodec<T>::encode(value);
    return out;
  }
  static void write(JsonWriter& out, const std::map<std::string, T>& values) {
    out.begin_object();
    for (const auto& [key, value] : values) {
      out.key(key);
      write_json<T>(out, value);
    }
    out.end_object();
  }
  static Decoded<std::map<std::string, T>> decode(const JsonNode& node) {
    if (!node.value().is_object()) return tl::unexpected(node.invalid_type("a map"));
    std::map<std::string, T> out;
    std::size_t index = 0;
    for (const auto& item : node.value().items()) {
      auto value = JsonCodec<T>::decode(node.member(index++, item.value()));
      if (!value) return tl::unexpected(std::move(value.error()));
      out.emplace(item.key(), std::move(*value));
    }
    // A key given again keeps its last value, as a map built while reading would.
    for (const auto& repeat : node.repeated_keys()) {
      auto value = JsonCodec<T>::decode(JsonNode(repeat.value));
      if (!value) return tl::unexpected(std::move(value.error()));
      out.insert_or_assign(repeat.key, std::move(*value));
    }
    return out;
  }
};

// The codec of an enumeration from its JsonEnum declaration.
template <DeclaredEnum E>
struct EnumCodec {
  // A value missing from the declared table is a programming error; it is written as null.
  static Json encode(E value) {
    for (const auto& [candidate, text] : JsonEnum<E>::values) {
      if (candidate == value) return std::string(text);
    }
    return nullptr;
  }
  static void write(JsonWriter& out, E value) {
    for (const auto& [candidate, text] : JsonEnum<E>::values) {
      if (candidate == value) return out.string(text);
    }
    out.null();
  }
  static Decoded<E> decode(const JsonNode& node) {
    if (!node.value().is_string()) {
      return tl::unexpected(node.invalid_type(fmt::format("enum {}", JsonEnum<E>::name)));
    }
    const auto& text = node.value().get_ref<const std::string&>();
    for (const auto& [candidate, candidate_text] : JsonEnum<E>::values) {
      if (candidate_text == text) return candidate;
    }
    return tl::unexpected(node.error(fmt::format("unknown variant `{}`, expected {}", text, expected_variants())));
  }

 private:
  static std::string expected_variants() {
    const auto& values = JsonEnum<E>::values;
    if (values.size() == 1) return fmt::format("`{}`", values[0].second);
    if (values.size() == 2) return fmt::format("`{}` or `{}`", values[0].second, values[1].second);
    std::string out = "one of ";
    for (std::size_t i = 0; i < values.size(); ++i) out += fmt::format("{}`{}`", i == 0 ? "" : ", ", values[i].second);
    return out;
  }
};

template <DeclaredEnum E>
struct JsonCodec<E> : EnumCodec<E> {};

// The codec of a record from its JsonRecord declaration.
template <DeclaredRecord T>
struct RecordCodec {
  static Json encode(const T& record) {
    Json out = Json::object();
    std::apply(
        [&](const auto&... fields) {
          (
              [&](const auto& f) {
                const auto& value = record.*(f.member);
                if (f.skip_empty && json_detail::is_empty_value(value)) return;
                out[std::string(f.key)] = JsonCodec<std::remove_cvref_t<decltype(value)>>::encode(value);
              }(fields),
              ...);
        },
        JsonRecord<T>::fields);
    return out;
  }

  static void write(JsonWriter& out, const T& record) {
    out.begin_object();
    std::apply(
        [&](const auto&... fields) {
          (
              [&](const auto& f) {
                const auto& value = record.*(f.member);
                if (f.skip_empty && json_detail::is_empty_value(value)) return;
                out.key(f.key);
                write_json<std::remove_cvref_t<decltype(value)>>(out, value);
              }(fields),
              ...);
        },
        JsonRecord<T>::fields);
    out.end_object();
  }

  static Decoded<T> decode(const JsonNode& node) {
    const Json& value = node.value();
    if (value.is_object()) return decode_object(node);
    if constexpr (accepts_array()) {
      if (value.is_array()) return decode_array(node);
    }
    return tl::unexpected(node.invalid_type(fmt::format("struct {}", JsonRecord<T>::name)));
  }

 private:
  static constexpr auto& fields() { return JsonRecord<T>::fields; }
  static constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(JsonRecord<T>::fields)>>;

  static constexpr bool accepts_array() {
    if constexpr (requires { JsonRecord<T>::accepts_array; }) {
      return JsonRecord<T>::accepts_array;
    } else {
      return false;
    }
  }

  template <class Field>
  static std::optional<DecodeError> decode_into(T& out, const Field& f, const JsonNode& element) {
    auto decoded = JsonCodec<typename Field::member_type>::decode(element);
    if (!decoded) return std::move(decoded.error());
    out.*(f.member) = std::move(*decoded);
    return std::nullopt;
  }

  static bool declares(std::string_view key) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) { return ((std::get<I>(fields()).key == key) || ...); }
    (std::make_index_sequence<field_count>{});
  }

  // A declared key met again fails where the reader reaches the repeat, after the members
  // before it.
  static std::optional<DecodeError> repeated_declared_key(const JsonNode& node, std::size_t members_read) {
    for (const auto& repeat : node.repeated_keys()) {
      if (repeat.members_before == members_read && declares(repeat.key)) return node.repeated_key_error(repeat);
    }
    return std::nullopt;
  }

  static Decoded<T> decode_object(const JsonNode& node) {
    T out{};
    std::array<bool, field_count> seen{};
    std::optional<DecodeError> failure;
    std::size_t index = 0;
    for (const auto& item : node.value().items()) {
      if (auto repeat = repeated_declared_key(node, index)) return tl::unexpected(std::move(*repeat));
      const std::string& key = item.key();
      const JsonNode element = node.member(index++, item.value());
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((std::get<I>(fields()).key == key
                    ? (failure = decode_into(out, std::get<I>(fields()), element), seen[I] = true, true)
                    : false) ||
               ...);
      }
      (std::make_index_sequence<field_count>{});
      if (failure) return tl::unexpected(std::move(*failure));
    }
    if (auto repeat = repeated_declared_key(node, index)) return tl::unexpected(std::move(*repeat));
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((seen[I] || !(failure = fill_missing(out, std::get<I>(fields()), node))) && ...);
    }
    (std::make_index_sequence<field_count>{});
    if (failure) return tl::unexpected(std::move(*failure));
    return out;
  }

  template <class Field>
  static std::optional<DecodeError> fill_missing(T& out, const Field& f, const JsonNode& node) {
    auto value = f.missing_value();
    if (!value) return node.error(fmt::format("missing field `{}`", f.key));
    out.*(f.member) = std::move(*value);
    return std::nullopt;
  }

  static Decoded<T> decode_array(const JsonNode& node) {
    const std::size_t length = node.value().size();
    T out{};
    std::optional<DecodeError> failure;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)(!(failure = array_element<I>(out, node, length)) && ...);
    }
    (std::make_index_sequence<field_count>{});
    if (failure) return tl::unexpected(std::move(*failure));
    if (length > field_count) {
      // Straight from text the surplus is seen as text after the record; a tree knows its length.
      if (node.from_text()) {
        return tl::unexpected(node.error_at_element(field_count, "trailing characters"));
      }
      return tl::unexpected(node.error(fmt::format("invalid length {}, expected fewer elements in array", length)));
    }
    return out;
  }

  template <std::size_t I>
  static std::optional<DecodeError> array_element(T& out, const JsonNode& node, std::size_t length) {
    const auto& f = std::get<I>(fields());
    if (I < length) return decode_into(out, f, node.element(I));
    using Field = std::remove_cvref_t<decltype(f)>;
    if constexpr (Field::has_fallback) {
      out.*(f.member) = *f.missing_value();
      return std::nullopt;
    } else {
      return node.error(fmt::format("invalid length {}, expected struct {} with {} element{}", I, JsonRecord<T>::name,
                                    field_count, field_count == 1 ? "" : "s"));
    }
  }
};

template <DeclaredRecord T>
struct JsonCodec<T> : RecordCodec<T> {};

template <class T>
Json OutOfLineCodec<T>::encode(const T& value) {
  if constexpr (DeclaredEnum<T>) {
    return EnumCodec<T>::encode(value);
  } else {
    return RecordCodec<T>::encode(value);
  }
}

template <class T>
void OutOfLineCodec<T>::write(JsonWriter& out, const T& value) {
  if constexpr (DeclaredEnum<T>) {
    EnumCodec<T>::write(out, value);
  } else {
    RecordCodec<T>::write(out, value);
  }
}

template <class T>
Decoded<T> OutOfLineCodec<T>::decode(const JsonNode& node) {
  if constexpr (DeclaredEnum<T>) {
    return EnumCodec<T>::decode(node);
  } else {
    return RecordCodec<T>::decode(node);
  }
}

// ---- shapes ----

// The records and enumerations a description has met, by their declared names: the command
// list is written from these, for the page's check of what it sends and reads.
class JsonShapes {
 public:
  // True the first time the record or enumeration `name` is met: the caller then defines it.
  // Another type under a name already met is kept as a clash, since the page could not tell the
  // two apart.
  bool first_meeting(std::string_view name, const void* type);
  void define(std::string_view name, Json definition);

  // By name: {"fields": [{"key", "shape", "required"}...]} or {"values": [...]}.
  const Json& definitions() const { return definitions_; }
  const std::vector<std::string>& clashes() const { return clashes_; }

 private:
  std::map<std::string, const void*, std::less<>> types_;
  Json definitions_ = Json::object();
  std::vector<std::string> clashes_;
};

template <class T>
Json json_shape(JsonShapes& shapes);

namespace json_detail {

// One address per type, the same in every file.
template <class T>
struct ShapeTag {
  static constexpr char tag = 0;
};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_text_map : std::false_type {};
template <class T>
struct is_text_map<std::map<std::string, T>> : std::true_type {};
template <class T>
struct is_shared_value : std::false_type {};
template <class T>
struct is_shared_value<std::shared_ptr<const T>> : std::true_type {};

template <DeclaredRecord T>
Json record_shape(JsonShapes& shapes) {
  const std::string_view name = JsonRecord<T>::name;
  // Defined after it is marked as met, so a record that holds itself ends.
  if (shapes.first_meeting(name, &ShapeTag<T>::tag)) {
    Json fields = Json::array();
    std::apply(
        [&](const auto&... f) {
          (fields.push_back({{"key", std::string(f.key)},
                             {"shape", json_shape<typename std::remove_cvref_t<decltype(f)>::member_type>(shapes)},
                             {"required", !f.has_fallback && !f.is_optional}}),
           ...);
        },
        JsonRecord<T>::fields);
    shapes.define(name, {{"fields", std::move(fields)}});
  }
  return {{"record", std::string(name)}};
}

template <DeclaredEnum E>
Json enum_shape(JsonShapes& shapes) {
  const std::string_view name = JsonEnum<E>::name;
  if (shapes.first_meeting(name, &ShapeTag<E>::tag)) {
    Json values = Json::array();
    for (const auto& [value, text] : JsonEnum<E>::values) values.push_back(std::string(text));
    shapes.define(name, {{"values", std::move(values)}});
  }
  return {{"enum", std::string(name)}};
}

}  // namespace json_detail

// The JSON `T` reads and writes: "bool", "string", "i32" and the other number names, "any", or
// {"optional": …}, {"array": …}, {"map": …}, {"record": name}, {"enum": name}, the named ones
// defined in `shapes`. A codec that describes itself is asked first, so a record declared out
// of line gives the same answer in every file.
template <class T>
Json json_shape(JsonShapes& shapes) {
  if constexpr (requires { JsonCodec<T>::shape(shapes); }) {
    return JsonCodec<T>::shape(shapes);
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_integral_v<T>) {
    return std::string(json_detail::integer_name<T>());
  } else if constexpr (std::is_floating_point_v<T>) {
    return sizeof(T) == 4 ? "f32" : "f64";
  } else if constexpr (std::is_same_v<T, Json>) {
    return "any";
  } else if constexpr (json_detail::is_optional<T>::value) {
    return {{"optional", json_shape<typename T::value_type>(shapes)}};
  } else if constexpr (json_detail::is_vector<T>::value) {
    return {{"array", json_shape<typename T::value_type>(shapes)}};
  } else if constexpr (json_detail::is_text_map<T>::value) {
    return {{"map", json_shape<typename T::mapped_type>(shapes)}};
  } else if constexpr (json_detail::is_shared_value<T>::value) {
    return json_shape<std::remove_const_t<typename T::element_type>>(shapes);
  } else if constexpr (DeclaredEnum<T>) {
    return json_detail::enum_shape<T>(shapes);
  } else {
    return json_detail::record_shape<T>(shapes);
  }
}

template <class T>
Json OutOfLineCodec<T>::shape(JsonShapes& shapes) {
  if constexpr (DeclaredEnum<T>) {
    return json_detail::enum_shape<T>(shapes);
  } else {
    return json_detail::record_shape<T>(shapes);
  }
}

}  // namespace tessellar::support

// The one declaration of a record whose header declares its codec (TESSELLAR_JSON_CODEC), in the
// .cpp file that owns it, at global scope: its fields (`R` names `Type`), and the codec compiled
// there. The record's name is its type's.
#define TESSELLAR_JSON_RECORD(Type, ...)           \
  TESSELLAR_JSON_FIELDS(Type, false, __VA_ARGS__); \
  TESSELLAR_JSON_CODEC_HERE(Type)
// Also read from an array of the fields in order (a short array may omit trailing fields that
// have a fallback).
#define TESSELLAR_JSON_ARRAY_RECORD(Type, ...)    \
  TESSELLAR_JSON_FIELDS(Type, true, __VA_ARGS__); \
  TESSELLAR_JSON_CODEC_HERE(Type)
// A record only its own .cpp file encodes: the fields alone, the codec compiled where it is used.
#define TESSELLAR_JSON_LOCAL_RECORD(Type, ...)     \
  TESSELLAR_JSON_FIELDS(Type, false, __VA_ARGS__); \
  TESSELLAR_JSON_NO_CODEC_ELSEWHERE(Type)
#define TESSELLAR_JSON_LOCAL_ARRAY_RECORD(Type, ...) \
  TESSELLAR_JSON_FIELDS(Type, true, __VA_ARGS__);    \
  TESSELLAR_JSON_NO_CODEC_ELSEWHERE(Type)

// An enumeration's texts, declared as a record is: `enum_text(R::Value, "text")` each (a value
// given twice is read from both texts and written as the first).
#define TESSELLAR_JSON_ENUM(Type, ...)     \
  TESSELLAR_JSON_TEXTS(Type, __VA_ARGS__); \
  TESSELLAR_JSON_CODEC_HERE(Type)
#define TESSELLAR_JSON_LOCAL_ENUM(Type, ...) \
  TESSELLAR_JSON_TEXTS(Type, __VA_ARGS__);   \
  TESSELLAR_JSON_NO_CODEC_ELSEWHERE(Type)

#define TESSELLAR_JSON_FIELDS(Type, also_array, ...)                                                   \
  template <>                                                                                          \
  struct tessellar::support::JsonRecord<Type> {                                                        \
    using R = Type;                                                                                    \
    static constexpr std::string_view name = tessellar::support::json_detail::unqualified_name(#Type); \
    static constexpr bool accepts_array = also_array;                                                  \
    static constexpr auto fields = std::tuple{__VA_ARGS__};                                            \
  }
// A type argument cannot stand in parentheses inside a template argument list.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TESSELLAR_JSON_CODEC_HERE(Type)                                                                           \
  static_assert(std::is_base_of_v<tessellar::support::OutOfLineCodec<Type>, tessellar::support::JsonCodec<Type>>, \
                "the header declares the codec: TESSELLAR_JSON_CODEC(" #Type ")");                                \
  template struct tessellar::support::OutOfLineCodec<Type>
#define TESSELLAR_JSON_NO_CODEC_ELSEWHERE(Type)                                                                    \
  static_assert(!std::is_base_of_v<tessellar::support::OutOfLineCodec<Type>, tessellar::support::JsonCodec<Type>>, \
                "a codec declared in a header is compiled by TESSELLAR_JSON_RECORD(" #Type ", ...)")
// NOLINTEND(bugprone-macro-parentheses)
#define TESSELLAR_JSON_TEXTS(Type, ...)                                                                \
  template <>                                                                                          \
  struct tessellar::support::JsonEnum<Type> {                                                          \
    using R = Type;                                                                                    \
    static constexpr std::string_view name = tessellar::support::json_detail::unqualified_name(#Type); \
    static constexpr std::array values{__VA_ARGS__};                                                   \
  }
