#include "support_lib/temp_home.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tessellar::testing {
namespace {

std::filesystem::path& home_slot() {
  static auto& path = *new std::filesystem::path;
  return path;
}

std::filesystem::path make_dtemp(const std::filesystem::path& parent, const char* prefix) {
  std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  return pattern;
}

}  // namespace

void isolate_home_for_process() {
  auto home = make_dtemp(std::filesystem::temp_directory_path(), "tessellar-test-home");
  home_slot() = home;
  ::setenv("HOME", home.c_str(), 1);
  for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
    auto dir = home / (std::string(".") + var);
    std::filesystem::create_directories(dir);
    ::setenv(var, dir.c_str(), 1);
  }
}

const std::filesystem::path& test_home() { return home_slot(); }

void remove_test_home() {
  if (home_slot().empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(home_slot(), ignored);
}

std::filesystem::path make_temp_dir(const char* prefix) { return make_dtemp(home_slot(), prefix); }

}  // namespace tessellar::testing
