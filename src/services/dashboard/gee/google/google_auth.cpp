/*
 * Turns the stored sign-in into access tokens for Google calls. load_adc_credentials finds the
 * file through load_adc_credentials_optional, which leaves reading and checking to parse_adc_file.
 * get_access_token_for_adc then answers from a one-entry cache or trades the refresh token at the
 * OAuth endpoint, and stores the result with a shortened life. The cache is shared by the whole
 * process behind one mutex, and a completed sign-in is hooked up to empty it.
 * ensure_adc_matches_account is a separate check that the token path does not make, so callers
 * that need it must call it themselves.
 */
#include "services/dashboard/gee/google/google_auth.hpp"

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "services/dashboard/gee/gcloud_failure.hpp"
#include "services/welcome/gcloud_login.hpp"
#include "support/endpoints.hpp"
#include "support/file_read.hpp"
#include "support/json_record.hpp"
#include "support/monotonic_clock.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::gee {

// The token endpoint's answer.
struct OAuthTokenResponse {
  // All four fields are optional because success and refusal answers are read into this same
  // record; exchange_access_token tells them apart by the HTTP status.
  std::optional<std::string> access_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

}  // namespace tessellar::gee

TESSELLAR_JSON_LOCAL_RECORD(tessellar::gee::AdcCredentials, field("type", &R::type), field("client_id", &R::client_id),
                            field("client_secret", &R::client_secret), field("refresh_token", &R::refresh_token),
                            field("account", &R::account));

TESSELLAR_JSON_LOCAL_RECORD(tessellar::gee::OAuthTokenResponse, field("access_token", &R::access_token),
                            field("expires_in", &R::expires_in), field("error", &R::error),
                            field("error_description", &R::error_description));

namespace tessellar::gee {
namespace {

namespace fs = std::filesystem;
using error::AppError;
using support::MonotonicTime;

constexpr std::string_view kGoogleAuthLog = "google_auth";
constexpr std::string_view kUserAgent = "Tessellar/0.1";
// Retries after the first attempt, so one exchange sends at most three requests.
constexpr int kTokenServerErrorRetries = 2;

struct CachedToken {
  std::string access_token;
  // Remembers which refresh token produced the access token. Credentials with a different one miss
  // the cache, so a token is not handed to another sign-in.
  std::string refresh_token;
  MonotonicTime expires_at;
};

struct TokenCache {
  std::mutex mutex;
  std::optional<CachedToken> entry;
};

TokenCache& token_cache() {
  // Never deleted, so the mutex outlives static destruction for callers still running at exit.
  static TokenCache& cache = *new TokenCache;
  return cache;
}

// The trimmed field, or the "ADC 缺少 {}" refusal when it is absent or blank.
error::Result<std::string> required_field(const std::optional<std::string>& value, std::string_view name) {
  if (value) {
    if (auto trimmed = support::trim_unicode(*value); !trimmed.empty()) return std::string(trimmed);
  }
  return gcloud_failure(fmt::format("ADC 缺少 {}", name));
}

// How long a fresh token is reused: its announced life less 90 s but at least 30 s, or 3410 s
// when the answer names none.
std::chrono::seconds token_life(const std::optional<std::uint64_t>& expires_in) {
  if (!expires_in) return std::chrono::seconds(3410);
  // The comparison keeps the unsigned subtraction from wrapping below zero. An announced 3599
  // becomes 3509; an announced 60 becomes 0, which the next line raises to 30.
  const std::uint64_t reduced = *expires_in > 90 ? *expires_in - 90 : 0;
  // The upper bound keeps the cast to a signed 64-bit count in range, however large the announced
  // number is.
  const std::uint64_t capped = std::min<std::uint64_t>(std::max<std::uint64_t>(reduced, 30), INT64_MAX);
  return std::chrono::seconds(static_cast<std::int64_t>(capped));
}

// Saturates instead of wrapping, whatever life the token endpoint announced.
MonotonicTime expiry_after(MonotonicTime now, std::chrono::seconds life) {
  // Compares in whole seconds, because converting a huge life to the clock's finer unit could
  // already overflow. Rounding room down is harmless: a life below it surely fits, and one at or
  // above it becomes the maximum.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(MonotonicTime::max() - now);
  return life >= room ? MonotonicTime::max() : now + life;
}

struct RefreshSecrets {
  // Holds values already trimmed and found non-blank by required_field. The caller fills the three
  // strings by position, so reordering them would still compile but send them under the wrong form
  // names.
  std::string client_id;
  std::string client_secret;
  std::string refresh_token;
};

error::Result<OAuthTokenResponse> exchange_access_token(support::HttpClient& client, const RefreshSecrets& secrets) {
  support::HttpRequest request;
  request.method = support::HttpMethod::Post;
  request.url = support::endpoints().google_oauth + "/token";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = support::form_urlencoded({{"grant_type", "refresh_token"},
                                           {"client_id", secrets.client_id},
                                           {"client_secret", secrets.client_secret},
                                           {"refresh_token", secrets.refresh_token}});
  auto response = client.send(request);
  // A server error at the token endpoint is mostly passing: asked again after a short pause, as
  // the command-line tool does, it usually answers.
  for (int retry = 1; retry <= kTokenServerErrorRetries && response && response->status >= 500; ++retry) {
    logs::warn(kGoogleAuthLog, "OAuth 刷新 access token 遇到服务器错误 {}，稍后重试 ({}/{})",
               support::status_text(response->status), retry, kTokenServerErrorRetries);
    std::this_thread::sleep_for(support::timings().token_server_error_pause);
    // Replaces the earlier answer. If this attempt gets no answer at all, the loop ends and the
    // network failure is reported instead of the server error.
    response = client.send(request);
  }
  if (!response) return gcloud_failure(fmt::format("OAuth 换取 access token 网络失败: {}", response.error()));
  // Parsed before the status is judged, because a refusal carries its reason in the body. A body
  // that does not parse is therefore reported as a parse failure, whatever the status was.
  auto answer = support::read_json<OAuthTokenResponse>(response->body);
  if (!answer) return gcloud_failure(fmt::format("解析 OAuth 响应失败: {}", answer.error()));
  if (response->status < 200 || response->status > 299) {
    // Prefers the most readable reason: the description, then the short error code, then the bare
    // HTTP status when the body names neither.
    const std::string detail = answer->error_description ? *answer->error_description
                               : answer->error           ? *answer->error
                                                         : "HTTP " + support::status_text(response->status);
    return gcloud_failure(fmt::format("OAuth 换取 access token 失败: {}", detail));
  }
  return std::move(*answer);
}

}  // namespace

fs::path adc_credentials_path(const fs::path& data_dir) {
  return toolchain::gcloud_config_dir(data_dir) / toolchain::kAdcCredentialsFile;
}

error::Result<AdcCredentials> parse_adc_file(const fs::path& file) {
  auto text = support::read_whole_file(file);
  if (!text) return gcloud_failure(fmt::format("读取 ADC 凭证失败: {}", text.error().message()));
  if (!support::is_valid_utf8(*text)) return gcloud_failure("读取 ADC 凭证失败: stream did not contain valid UTF-8");
  auto credentials = support::read_json<AdcCredentials>(*text);
  if (!credentials) return gcloud_failure(fmt::format("解析 ADC 凭证失败: {}", credentials.error()));
  // A file without a type is treated as a user credential; a named type such as "service_account"
  // is refused below.
  const std::string type = credentials->type.value_or("authorized_user");
  if (type != "authorized_user") {
    return gcloud_failure(fmt::format("暂不支持的 ADC 凭证类型: {}（需要 authorized_user）", type));
  }
  return std::move(*credentials);
}

error::Result<std::optional<AdcCredentials>> load_adc_credentials_optional(const fs::path& data_dir) {
  const fs::path file = adc_credentials_path(data_dir);
  // Not being signed in is a successful empty result here, whereas a file that exists but cannot
  // be read or parsed is an error.
  if (!support::is_existing_file(file)) return std::optional<AdcCredentials>();
  auto credentials = parse_adc_file(file);
  if (!credentials) return error::fail(std::move(credentials.error()));
  return std::optional(std::move(*credentials));
}

error::Result<AdcCredentials> load_adc_credentials(const fs::path& data_dir) {
  auto credentials = load_adc_credentials_optional(data_dir);
  if (!credentials) return error::fail(std::move(credentials.error()));
  // The outer result has succeeded at this point; this tests the optional inside it, which is
  // empty when there is no file.
  if (!*credentials) {
    return gcloud_failure(
        fmt::format("未找到 gcloud ADC 凭证缓存: {}；请先登录", support::path_text(adc_credentials_path(data_dir))));
  }
  return std::move(**credentials);
}

error::Result<std::string> get_access_token_for_adc(const AdcCredentials& credentials) {
  // Checked before the cache is consulted, since the refresh token is the cache key. The client id
  // and secret are needed only for an exchange, so a cache hit succeeds without them.
  auto refresh_token = required_field(credentials.refresh_token, "refresh_token");
  if (!refresh_token) return error::fail(std::move(refresh_token.error()));

  // Held across the exchange, so callers arriving meanwhile find the fresh entry.
  auto& cache = token_cache();
  // The lock also covers the retries and pauses of a refresh. An invalidation arriving meanwhile
  // waits and then drops the new token, so a token requested before it does not survive in the
  // cache.
  const std::lock_guard lock(cache.mutex);
  if (cache.entry && cache.entry->refresh_token == *refresh_token &&
      support::monotonic_now() < cache.entry->expires_at) {
    logs::write(logs::Level::Debug, kGoogleAuthLog, "复用缓存 access token");
    return cache.entry->access_token;
  }

  logs::info(kGoogleAuthLog, "向 Google OAuth 刷新 access token…");
  auto client = http_client_with_timeout(support::timings().google_request_timeout);
  if (!client) return error::fail(std::move(client.error()));
  auto client_id = required_field(credentials.client_id, "client_id");
  if (!client_id) return error::fail(std::move(client_id.error()));
  auto client_secret = required_field(credentials.client_secret, "client_secret");
  if (!client_secret) return error::fail(std::move(client_secret.error()));

  auto answer = exchange_access_token(*client, {*client_id, *client_secret, *refresh_token});
  // Returning here leaves the previous entry untouched, as do the other failures above; only a
  // complete answer replaces it.
  if (!answer) return error::fail(std::move(answer.error()));
  auto access_token = support::non_blank_trimmed(answer->access_token.value_or(""));
  if (!access_token) return gcloud_failure("OAuth 响应缺少 access_token");

  // The life is counted from after the exchange. An answer announcing 3599 seconds is reused for
  // 3509 seconds from this moment.
  cache.entry = CachedToken{std::move(*access_token), *refresh_token,
                            expiry_after(support::monotonic_now(), token_life(answer->expires_in))};
  return cache.entry->access_token;
}

// Also passed to set_after_sign_in during static initialisation, as a plain function without
// arguments. It takes the cache mutex, so it must not be called by code that already holds it.
void invalidate_access_token() {
  auto& cache = token_cache();
  const std::lock_guard lock(cache.mutex);
  cache.entry.reset();
  logs::info(kGoogleAuthLog, "已清空 access token 缓存");
}

namespace {

// A new sign-in leaves the cached token stale.
[[maybe_unused]] const bool token_dropped_after_sign_in = (welcome::set_after_sign_in(&invalidate_access_token), true);

}  // namespace

error::Result<support::HttpClient> http_client_with_timeout(std::chrono::nanoseconds timeout) {
  support::HttpClientOptions options;
  // Rounds up, so a positive timeout below one millisecond does not shrink to zero: 1500
  // microseconds become 2 milliseconds.
  options.total_timeout = std::chrono::ceil<std::chrono::milliseconds>(timeout);
  options.user_agent = kUserAgent;
  options.reply_byte_limit = kGoogleReplyByteLimit;
  auto client = support::HttpClient::create(std::move(options));
  if (!client) return gcloud_failure(fmt::format("创建 HTTP 客户端失败: {}", client.error()));
  return std::move(*client);
}

error::Result<void> ensure_adc_matches_account(const AdcCredentials& credentials, std::string_view requested) {
  // A missing account reads as empty text, fails the validity test below and so skips the
  // comparison instead of blocking the user.
  const std::string file_account(support::trim_unicode(credentials.account.value_or("")));
  if (!is_valid_google_account(file_account)) {
    logs::warn(kGoogleAuthLog, "ADC 未包含 account 字段，跳过身份对齐校验 requested={}", requested);
    return {};
  }
  if (support::equals_ignore_ascii_case(file_account, requested)) return {};
  return gcloud_failure(
      fmt::format("请求账号 {} 与当前 ADC 登录账号 {} 不一致，请先切换或重新登录", requested, file_account));
}

bool is_valid_google_account(std::string_view text) {
  return !text.empty() && text != "(unset)" && text.find('@') != std::string_view::npos;
}

}  // namespace tessellar::gee
