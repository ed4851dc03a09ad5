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

// `folder` itself, or, when it holds the user's home, everything in it but the way down to that
// home: the user's own places stay in wherever they are.
void leave_out(std::vector<fs::path>& folders, const fs::path& folder, const fs::path& own_home) {
  const fs::path left_out = plain(folder);
  if (own_home.empty() || !holds(left_out, own_home)) {
    folders.push_back(left_out);
    return;
  }
  fs::path at = left_out;
  for (const auto& step : own_home.lexically_relative(left_out)) {
    if (step == ".") break;
    std::error_code ec;
    for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename() != step) folders.push_back(it->path());
    }
    at /= step;
  }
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
  const char* home_text = std::getenv("HOME");
  const fs::path home = home_text != nullptr && home_text[0] == '/' ? plain(home_text) : fs::path();
  std::vector<fs::path> folders;
  const char* const temporaries[] = {"/tmp", "/var/tmp", std::getenv("TMPDIR")};
  for (const char* temporary : temporaries) {
    if (temporary != nullptr && temporary[0] == '/') leave_out(folders, temporary, home);
  }
  for (const auto& other : other_peoples_homes(machine_accounts(), ::getuid(), home)) leave_out(folders, other, home);
  return folders;
}

}  // namespace tessellar::conda
