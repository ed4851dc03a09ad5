/*
 * Paces, retries and caches calls to Cloud Billing for the whole process. send_billing_json builds
 * one request, takes a turn at pass_gate before each attempt, and on HTTP 429 sleeps for the time
 * the reply asks for or else for a growing backoff. The gate's last pass time and the single
 * cached account list are process-wide, each behind its own mutex. The sender neither reads nor
 * fills that cache, so its callers have to look up, store and invalidate the list themselves.
 */
#include "services/dashboard/gee/google/billing_client.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logs/logger.hpp"
#include "services/dashboard/gee/google/google_reply.hpp"
#include "support/monotonic_clock.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"

namespace tessellar::gee {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kBillingClientLog = "billing_client";
constexpr int kRetries = 4;
constexpr std::uint64_t kBackoffCapSeconds = 8;
constexpr auto kListCacheLife = std::chrono::seconds(45);

struct BillingGate {
  std::mutex mutex;
  std::optional<Clock::time_point> last_passed;
};

BillingGate& billing_gate() {
  // Allocated once and never deleted, so a thread still sending while static objects are destroyed
  // at exit finds a live mutex. list_cache does the same.
  static BillingGate& gate = *new BillingGate;
  return gate;
}

struct ListCacheEntry {
  std::string account_key;
  support::MonotonicTime stored_at;
  support::Json value;
};

struct ListCache {
  std::mutex mutex;
  std::optional<ListCacheEntry> entry;
};

ListCache& list_cache() {
  static ListCache& cache = *new ListCache;
  return cache;
}

std::string account_key(std::string_view account) { return support::to_ascii_lower(support::trim_unicode(account)); }

// Waits until the last billing request lies the spacing behind, then records this one. The
// lock is held only to check and record, never while sleeping.
void pass_gate() {
  auto& gate = billing_gate();
  const auto spacing = support::timings().billing_request_spacing;
  for (;;) {
    std::unique_lock lock(gate.mutex);
    const auto now = Clock::now();
    if (!gate.last_passed || now - *gate.last_passed >= spacing) {
      gate.last_passed = now;
      return;
    }
    // Computed while the lock is held, because another thread may change last_passed once it is
    // released. After the sleep the loop checks again: of two threads that wake together, one
    // records its pass and the other waits out a new spacing.
    const auto rest = spacing - (now - *gate.last_passed);
    lock.unlock();
    std::this_thread::sleep_for(rest);
  }
}

// Digits with one optional leading plus sign, within 64 bits.
std::optional<std::uint64_t> unsigned_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, since unsigned overflow would wrap unnoticed. With value
    // 1844674407370955161 a digit 5 gives exactly UINT64_MAX and passes, while a digit 6 is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> retry_hint_seconds(const support::Json& body) {
  const auto message = google_error_message(body);
  if (!message || support::to_ascii_lower(*message).find("retry") == std::string::npos) return std::nullopt;
  for (auto piece : support::split_unicode_white_space(*message)) {
    while (piece.ends_with('s')) piece.remove_suffix(1);
    const auto seconds = unsigned_number(piece);
    // The first number in range wins. In "retry 300 or 30s" the 300 is passed over, and "30s", its
    // s already stripped, gives 30.
    if (seconds && *seconds >= 1 && *seconds <= 120) return seconds;
  }
  return std::nullopt;
}

error::Result<GoogleJsonReply> send_billing_json(support::HttpClient& client, support::HttpMethod method,
                                                 const std::string& url, const std::string& access_token,
                                                 const std::optional<support::Json>& body,
                                                 const std::optional<std::string>& quota_project) {
  const auto request = google_json_request(method, url, access_token, body, quota_project);
  std::uint64_t backoff_seconds = 1;
  for (int retry = 1;; ++retry) {
    pass_gate();
    auto reply = send_google_json_once(client, request);
    if (!reply || reply->status != 429) return reply;
    // retry equals the number of 429 answers so far, so the first four lead to a wait and the
    // fifth ends the call.
    if (retry > kRetries) {
      return error::fail(
          error::AppError::gcloud(fmt::format("Cloud Billing 请求失败 (HTTP 429 Too Many Requests): {}",
                                              google_error_message(reply->body).value_or("Too Many Requests"))));
    }
    const std::uint64_t wait = retry_hint_seconds(reply->body).value_or(backoff_seconds);
    logs::warn(kBillingClientLog, "Cloud Billing 429，{}s 后重试 ({}/{}) url={}", wait, retry, kRetries, url);
    std::this_thread::sleep_for(support::timings().billing_retry_second * static_cast<std::int64_t>(wait));
    // Doubles even when a hint set the wait. Without hints the waits are 1, 2, 4 and 8; a hint on
    // the first answer still leaves 2 for the second.
    backoff_seconds = 2 * std::min(backoff_seconds, kBackoffCapSeconds);
  }
}

std::optional<support::Json> get_cached_billing_accounts_json(std::string_view account) {
  auto& cache = list_cache();
  const std::lock_guard lock(cache.mutex);
  if (!cache.entry || cache.entry->account_key != account_key(account)) return std::nullopt;
  // A stale entry is only passed over here and stays stored until it is replaced or reset.
  if (support::monotonic_now() - cache.entry->stored_at > kListCacheLife) return std::nullopt;
  return cache.entry->value;
}

void set_cached_billing_accounts_json(std::string_view account, support::Json value) {
  auto& cache = list_cache();
  const std::lock_guard lock(cache.mutex);
  cache.entry = ListCacheEntry{account_key(account), support::monotonic_now(), std::move(value)};
}

void invalidate_billing_list_cache() {
  auto& cache = list_cache();
  const std::lock_guard lock(cache.mutex);
  cache.entry.reset();
}

}  // namespace tessellar::gee
