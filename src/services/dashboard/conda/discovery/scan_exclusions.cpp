#include "services/dashboard/conda/discovery/scan_exclusions.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

// The path with its dots resolved and no trailing separator.
fs::path plain(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
}

constexpr unsigned kFirstPersonUid = 1000;
constexpr unsigned kNobodyUid = 65534;

bool is_person(unsigned uid) { return uid == 0 || (uid >= kFirstPersonUid && uid < kNobodyUid); }

// Whether `folder` is `path` or one of the folders above it.
bool holds(const fs::path& folder, const fs::path& path) {
  const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

std::vector<Account> machine_accounts() {
  // The password database's walk is not reentrant.
  static std::mutex& mutex = *new std::mutex;
  std::lock_guard hold(mutex);
  std::vector<Account> accounts;
  ::setpwent();
  while (const passwd* entry = ::getpwent()) {
    if (entry->pw_dir != nullptr && entry->pw_dir[0] == '/') accounts.push_back({entry->pw_uid, entry->pw_dir});
  }
  ::endpwent();
  return accounts;
}

}  // namespace

std::vector<fs::path> other_peoples_homes(const std::vector<Account>& accounts, unsigned own_uid,
                                          const fs::path& own_home) {
  const fs::path own = plain(own_home);
  std::vector<fs::path> homes;
  for (const auto& account : accounts) {
    const fs::path home = plain(account.home);
    if (account.uid == own_uid || !is_person(account.uid) || home == home.root_path() || holds(home, own)) continue;
    if (std::find(homes.begin(), homes.end(), home) == homes.end()) homes.push_back(home);
  }
  return homes;
}

std::vector<fs::path> folders_left_out_of_scans() {
  std::vector<fs::path> folders{"/tmp", "/var/tmp"};
  if (const char* temporary = std::getenv("TMPDIR"); temporary != nullptr && temporary[0] == '/') {
    folders.emplace_back(temporary);
  }
  const char* home = std::getenv("HOME");
  for (auto& other : other_peoples_homes(machine_accounts(), ::getuid(), home != nullptr ? home : "")) {
    folders.push_back(std::move(other));
  }
  return folders;
}

}  // namespace tessellar::conda
