/*
 * Converts task states between text and GeeTaskState. Several incoming spellings fold into one
 * state, but each state has a single written text, which parse_gee_task_state reads back as the
 * same state.
 */
#include "services/dashboard/gee/gee_task_records.hpp"

#include "support/text.hpp"

namespace tessellar::gee {
namespace {

// Google's texts, old and new, for each state.
constexpr std::array<std::pair<std::string_view, GeeTaskState>, 10> kStateTexts{{
    {"PENDING", GeeTaskState::Pending},
    {"READY", GeeTaskState::Pending},
    {"RUNNING", GeeTaskState::Running},
    {"CANCELLING", GeeTaskState::Cancelling},
    {"CANCEL_REQUESTED", GeeTaskState::Cancelling},
    {"SUCCEEDED", GeeTaskState::Succeeded},
    {"COMPLETED", GeeTaskState::Succeeded},
    {"FAILED", GeeTaskState::Failed},
    {"CANCELLED", GeeTaskState::Cancelled},
    {"UNKNOWN", GeeTaskState::Unknown},
}};

// Changes only a-z, so the result does not depend on the locale and other bytes pass through.
std::string to_ascii_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

GeeTaskState parse_gee_task_state(std::string_view text) {
  // " completed " becomes "COMPLETED" and gives Succeeded; the whole text must match, not a part.
  const auto key = to_ascii_upper(support::trim_unicode(text));
  for (const auto& [candidate, state] : kStateTexts) {
    if (candidate == key) return state;
  }
  return GeeTaskState::Unknown;
}

std::string_view gee_task_state_text(GeeTaskState state) {
  for (const auto& [candidate, text] : support::JsonEnum<GeeTaskState>::values) {
    if (candidate == state) return text;
  }
  // Reached only by a value outside the enum's table.
  return "UNKNOWN";
}

}  // namespace tessellar::gee
