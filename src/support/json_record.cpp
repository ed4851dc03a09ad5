/*
 * Turns decoding faults into texts with optional source offsets, and collects the definitions of
 * named shapes. A node borrows its value and, when the value was parsed from text, a span that
 * runs parallel to it; child nodes are found by the same index in both. The fault builders
 * describe the value, pick an offset from the span and pass both through one helper, which drops
 * the offset when there is no span. Values and spans must outlive the nodes made from them.
 */
#include "support/json_record.hpp"

#include "support/text.hpp"

#include <charconv>
#include <cmath>

namespace tessellar::support {
namespace {

// The shortest text that reads back as `value`, written without an exponent and always with
// a decimal point ("1.0", "0.0001", "1e21" as "1000000000000000000000.0").
std::string plain_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
  // the conversion cannot run out of room.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so the plus that to_chars writes in "1e+21"
  // has to be stepped over.
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0), scientific.data() + scientific.size(),
                  exponent);
  std::string sign;
  // The sign is set aside so that digits holds digits alone and its size can be compared with
  // point; negative zero still comes out as "-0.0".
  if (mantissa.front() == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // digits = d1 d2 ... dn, value = 0.d1...dn * 10^(exponent + 1)
  const int point = exponent + 1;
  std::string out;
  if (point <= 0) {
    // 1e-04 gives digits "1" and point -3: three zeros, then the digit, "0.0001".
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1e+21 gives digits "1" and point 22, so 21 zeros are appended before ".0".
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    // 1.25e+01 gives digits "125" and point 2, hence "12.5".
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    // Read as unsigned, since values above the int64 maximum are held in this form.
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", plain_float(value.get<double>()));
    case Json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unit value";
}

// The value must be an array and the index below its size; neither is checked here.
JsonNode JsonNode::element(std::size_t index) const { return member(index, (*value_)[index]); }

JsonNode JsonNode::member(std::size_t index, const Json& member_value) const {
  // Without a matching child span the child still decodes, but its faults carry no position.
  const SourceSpan* child_span = span_ != nullptr && index < span_->children.size() ? &span_->children[index] : nullptr;
  return JsonNode(member_value, child_span);
}

// Callers without a span pass 0 as the offset; it is discarded here and never reported as the
// start of the text.
DecodeError JsonNode::at(std::string message, std::size_t offset) const {
  return {std::move(message), span_ != nullptr ? std::optional<std::size_t>(offset) : std::nullopt};
}

DecodeError JsonNode::invalid_type(std::string_view expected) const {
  auto message = fmt::format("invalid type: {}, expected {}", describe_json_value(*value_), expected);
  // A list or an object is refused on sight of its opening bracket, before reading it.
  const bool container = value_->is_array() || value_->is_object();
  return at(std::move(message), span_ == nullptr ? 0 : (container ? span_->start : span_->end));
}

DecodeError JsonNode::invalid_value(std::string_view expected) const {
  return error(fmt::format("invalid value: {}, expected {}", describe_json_value(*value_), expected));
}

DecodeError JsonNode::error(std::string message) const {
  return at(std::move(message), span_ == nullptr ? 0 : span_->end);
}

std::span<const RepeatedKey> JsonNode::repeated_keys() const {
  if (span_ == nullptr) return {};
  return span_->repeated_keys;
}

DecodeError JsonNode::repeated_key_error(const RepeatedKey& repeat) const {
  return at(fmt::format("duplicate field `{}`", repeat.key), repeat.offset);
}

DecodeError JsonNode::error_at_element(std::size_t index, std::string message) const {
  const SourceSpan* child = span_ != nullptr && index < span_->children.size() ? &span_->children[index] : nullptr;
  return at(std::move(message), child == nullptr ? 0 : child->start + 1);
}

// emplace keeps the first type under a name. If B arrives under A's name, the result is false, A's
// definition stands, and the name is added to the clashes at each such meeting.
bool JsonShapes::first_meeting(std::string_view name, const void* type) {
  const auto [known, inserted] = types_.emplace(std::string(name), type);
  if (!inserted && known->second != type) clashes_.emplace_back(name);
  return inserted;
}

void JsonShapes::define(std::string_view name, Json definition) {
  definitions_[std::string(name)] = std::move(definition);
}

}  // namespace tessellar::support
