/*
 * Empties a process-wide optional token while holding its mutex.
 */
#include "services/dashboard/gee/google_auth.hpp"

#include <mutex>
#include <optional>
#include <string>

#include "logs/logger.hpp"

namespace tessellar::gee {
namespace {

struct TokenCache {
  std::mutex mutex;
  std::optional<std::string> access_token;
};

TokenCache& token_cache() {
  // Allocated once and never deleted, so a call made while static objects are being destroyed
  // still finds a live mutex.
  static TokenCache& cache = *new TokenCache;
  return cache;
}

}  // namespace

void invalidate_access_token() {
  auto& cache = token_cache();
  const std::lock_guard lock(cache.mutex);
  cache.access_token.reset();
  logs::info("google_auth", "已清空 access token 缓存");
}

}  // namespace tessellar::gee
