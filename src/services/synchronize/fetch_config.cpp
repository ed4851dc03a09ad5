/*
 * Downloads a lab bundle and returns its text only after checking it. The address is validated
 * before a client is built, and the request may carry the caller's cached validators, so a 304
 * ends early with no bundle. Otherwise the status, the raw bytes, the decoded text, the bundle
 * kind and the entry counts are checked in turn, each relying on the one before. Failures stop the
 * fetch; an unexpected file name in the address only adds a warning.
 */
#include "services/synchronize/fetch_config.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "services/changing/vqn_file.hpp"
#include "support/json_record.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"
#include "support/url.hpp"

namespace tessellar::synchronize {
namespace {

using error::AppError;

constexpr std::string_view kFetchConfigLog = "fetch_config";
// The three bytes of the UTF-8 byte order mark.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Builds a new client for each fetch, with separate limits for connecting, for the body and for
// the total.
error::Result<support::HttpClient> fetch_client() {
  support::HttpClientOptions options;
  options.total_timeout = support::timings().lab_fetch_response_timeout;
  options.connect_timeout = support::timings().lab_fetch_connect_timeout;
  options.body_timeout = support::timings().lab_fetch_body_timeout;
  options.user_agent = std::string(kLabFetchUserAgent);
  // Called with a redirect's position and target: a returned text refuses the redirect and says
  // why, nullopt lets it go on. The scheme is tested again here because the check of the entered
  // address says nothing about where a server redirects to.
  options.redirect_policy = [](int position, const std::string& target) -> std::optional<std::string> {
    if (position > kLabFetchRedirectLimit) return "重定向次数过多";
    const auto parsed = support::parse_absolute_url(target);
    if (!parsed || !is_allowed_scheme(parsed->scheme)) return "拒绝重定向到非 http(s) 地址";
    return std::nullopt;
  };
  auto client = support::HttpClient::create(std::move(options));
  if (!client) return error::fail(AppError::other(fmt::format("无法创建拉取客户端: {}", client.error())));
  return std::move(*client);
}

// A missing or blank validator adds no header, so the request stays unconditional instead of
// carrying an empty condition.
void add_condition(support::HttpRequest& request, std::string_view header, const std::optional<std::string>& value) {
  if (!value) return;
  const auto trimmed = support::trim_unicode(*value);
  if (!trimmed.empty()) request.headers.emplace_back(std::string(header), std::string(trimmed));
}

// The final URL's last path segment as the URL writes it, unless it names a bundle.
std::optional<std::string> url_name_warning(std::string_view path) {
  // "/lab/setup.txt" gives the segment "setup.txt" and a warning, "/lab/setup.VQS" gives none, and
  // "/lab/" has an empty last segment and gives none either. Without a slash the whole path is the
  // segment.
  const auto slash = path.rfind('/');
  const std::string segment(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (segment.empty()) return std::nullopt;
  const auto lowered = support::to_ascii_lower(segment);
  if (lowered.ends_with(".vqs") || lowered.find("vqs") != std::string::npos) return std::nullopt;
  return fmt::format("URL 路径未以 .vqs 结尾（收到 {}），已按正文内容校验", segment);
}

// Caps at the largest 32-bit value, where a plain cast would wrap: 4294967296 entries would
// otherwise be reported as 0.
std::uint32_t saturated_count(std::size_t count) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// The checks of the received bytes, before any text is made of them.
error::Result<void> check_body(const support::HttpResponse& response) {
  // The declared length comes first, so an oversized bundle is reported with the size the server
  // announced.
  if (response.content_length && *response.content_length > changing::kMaxBundleBytes) {
    return error::fail(AppError::other(fmt::format("实验室同步包过大（Content-Length {}，上限 {}）",
                                                   *response.content_length, changing::kMaxBundleBytes)));
  }
  // Tested before the empty check, so a transfer that broke off with no bytes is reported as a
  // read failure and not as an empty bundle.
  if (response.body_failure) {
    return error::fail(AppError::other(fmt::format("读取实验室同步包失败: {}", *response.body_failure)));
  }
  const auto& body = response.body;
  if (body.empty()) return error::fail(AppError::other("实验室同步包为空"));
  // The flag covers a body cut off at the limit, whose stored size alone need not exceed it.
  if (response.body_over_limit || body.size() > changing::kMaxBundleBytes) {
    return error::fail(
        AppError::other(fmt::format("实验室同步包过大（{} 字节，上限 {}）", body.size(), changing::kMaxBundleBytes)));
  }
  // A zero byte is valid UTF-8, so the encoding check below would let it through.
  if (body.find('\0') != std::string::npos)
    return error::fail(AppError::other("实验室同步包含有非法空字节，不是有效文本"));
  if (!support::is_valid_utf8(body)) return error::fail(AppError::other("实验室同步包必须为 UTF-8 编码"));
  return {};
}

}  // namespace

bool is_allowed_scheme(std::string_view scheme) {
  return support::equals_ignore_ascii_case(scheme, "http") || support::equals_ignore_ascii_case(scheme, "https");
}

// Takes the first header of that name, ignoring case. A value holding anything but tabs and
// printable ASCII counts as absent, as does a blank one, so the caller has either usable text or
// nothing.
std::optional<std::string> header_string(const support::HttpPairs& headers, std::string_view name) {
  const auto found = std::find_if(headers.begin(), headers.end(), [name](const auto& header) {
    return support::equals_ignore_ascii_case(header.first, name);
  });
  if (found == headers.end()) return std::nullopt;
  const std::string& value = found->second;
  const bool printable = std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E);
  });
  if (!printable) return std::nullopt;
  return support::non_blank_trimmed(value);
}

error::Result<std::string> normalize_vqs_text(std::string_view text) {
  // Removed before the blank test, so that a file consisting of the mark alone is refused as
  // empty.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (support::trim_unicode(text).empty()) return error::fail(AppError::other("实验室同步包内容为空"));
  return support::normalize_line_ends(text);
}

error::Result<FetchLabConfigResult> fetch_lab_config(FetchLabConfigPayload payload) {
  const auto trimmed = support::trim_unicode(payload.url);
  if (trimmed.empty()) return error::fail(AppError::other("同步地址不能为空"));
  const auto url = support::parse_absolute_url(trimmed);
  if (!url) return error::fail(AppError::other(fmt::format("无效的同步地址: {}", url.error())));
  if (!is_allowed_scheme(url->scheme)) return error::fail(AppError::other("同步地址仅支持 http 或 https"));
  // An address can parse and still have no usable host; it is refused here, before any request.
  if (support::trim_unicode(url->host).empty()) return error::fail(AppError::other("同步地址缺少主机名"));

  auto client = fetch_client();
  if (!client) return error::fail(std::move(client.error()));
  support::HttpRequest request;
  // The parsed address is sent in its serialized form, not the text as entered.
  request.url = url->serialized;
  request.bounded_body = support::BoundedBody{changing::kMaxBundleBytes};
  // Both validators may be sent together; they are the values an earlier result gave as `etag` and
  // `last_modified`.
  add_condition(request, "If-None-Match", payload.if_none_match);
  add_condition(request, "If-Modified-Since", payload.if_modified_since);
  auto response = client->send(request);
  if (!response) return error::fail(AppError::other(fmt::format("拉取实验室同步包失败: {}", response.error())));

  const auto final_url = support::parse_absolute_url(response->final_url);
  FetchLabConfigResult result;
  // This is the address after redirects. If it does not parse, it is kept as received, and the
  // file name check below is skipped through an empty path.
  result.source_url = final_url ? final_url->serialized : response->final_url;
  result.etag = header_string(response->headers, "ETag");
  result.last_modified = header_string(response->headers, "Last-Modified");
  // Has to come before the success test, which would refuse 304 as an error. The result then holds
  // the address and validators but no text, digest or counts.
  if (response->status == 304) {
    result.not_modified = true;
    return result;
  }
  // The final URL may carry a user name, a password or a token: none of them is shown.
  const auto shown_url = support::url_for_display(result.source_url);
  if (response->status < 200 || response->status > 299) {
    return error::fail(AppError::other(
        fmt::format("拉取实验室同步包失败：HTTP {}（{}）", support::status_text(response->status), shown_url)));
  }
  if (auto checked = check_body(*response); !checked) return error::fail(std::move(checked.error()));

  auto text = normalize_vqs_text(response->body);
  if (!text) return error::fail(std::move(text.error()));
  if (auto warning = url_name_warning(final_url ? final_url->path : std::string())) {
    result.warnings.push_back(std::move(*warning));
  }
  auto document = changing::parse_vqn_file(*text);
  if (!document) return error::fail(std::move(document.error()));
  // The parser accepts a document before its kind is known to fit, so a bundle of another kind is
  // turned away here.
  if (document->kind != changing::kLabBundleKind) {
    return error::fail(AppError::other(
        fmt::format("仅支持实验室同步包（kind={}），收到 kind={}", changing::kLabBundleKind, document->kind)));
  }
  if (auto limited = changing::check_entry_counts(*document, changing::kLabBundleName); !limited)
    return error::fail(std::move(limited.error()));
  // Taken over the normalized text that is returned, so a caller can recompute it from `vqs_text`.
  // It need not match a digest of the file as served.
  auto digest = support::sha256_hex(*text);
  if (!digest) return error::fail(AppError::from_io(digest.error()));

  // Counts the bytes received, not the returned text: a leading byte order mark alone makes this 3
  // larger.
  result.content_length = response->body.size();
  result.environment_count = saturated_count(document->environments.size());
  result.template_count = saturated_count(document->templates.size());
  logs::info(kFetchConfigLog, "已拉取实验室同步包 url={} bytes={} envs={} templates={} etag={}", shown_url,
             result.content_length, *result.environment_count, *result.template_count,
             support::debug_optional(result.etag));
  // The moves come last because the digest, the counts and the log line above still read the text
  // and the document.
  result.vqs_text = std::move(*text);
  result.content_sha256 = std::move(*digest);
  result.kind = std::move(document->kind);
  result.exported_at = std::move(document->exported_at);
  return result;
}

}  // namespace tessellar::synchronize

TESSELLAR_JSON_ARRAY_RECORD(tessellar::synchronize::FetchLabConfigPayload, field("url", &R::url),
                            field("ifNoneMatch", &R::if_none_match), field("ifModifiedSince", &R::if_modified_since));

TESSELLAR_JSON_RECORD(tessellar::synchronize::FetchLabConfigResult, field("sourceUrl", &R::source_url),
                      field("notModified", &R::not_modified), field("vqsText", &R::vqs_text), field("etag", &R::etag),
                      field("lastModified", &R::last_modified), field("contentSha256", &R::content_sha256),
                      field("contentLength", &R::content_length), field("kind", &R::kind),
                      field("exportedAt", &R::exported_at), field("environmentCount", &R::environment_count),
                      field("templateCount", &R::template_count), field("warnings", &R::warnings));

namespace tessellar::support {}  // namespace tessellar::support
