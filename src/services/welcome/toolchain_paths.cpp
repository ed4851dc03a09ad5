/*
 * Lays out the private toolchain under one data folder and prepares gcloud to run from it. The
 * path functions only join names and touch no disk; prepare_gcloud_command checks that the
 * programs exist and fills in the environment that ties gcloud to this toolchain.
 */
#include "services/welcome/toolchain_paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "support/utf8.hpp"

namespace tessellar::welcome {
namespace {

namespace fs = std::filesystem;

bool is_regular_file_following_links(const fs::path& path) {
  std::error_code ec;
  // A missing file or a failed lookup gives a status that is not a regular file, so the answer is
  // false and nothing is thrown. A link to a regular file counts.
  return fs::is_regular_file(fs::status(path, ec));
}

}  // namespace

fs::path tessellar_data_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  // With neither variable set, the path is relative to the working directory.
  const fs::path base = home != nullptr ? fs::path(home) : fs::path(".");
  return base / "Library" / "Application Support" / "Tessellar" / "env";
}

fs::path micromamba_bin(const fs::path& data_root) { return data_root / "mamba" / "bin" / "micromamba"; }

fs::path python_bin(const fs::path& data_root) { return data_root / "env" / "bin" / "python"; }

fs::path gcloud_bin(const fs::path& data_root) { return data_root / "google-cloud-sdk" / "bin" / "gcloud"; }

error::Result<void> make_executable(const fs::path& file) {
  struct stat info{};
  // The second call runs only if the first succeeds, so errno belongs to whichever one failed.
  if (stat(file.c_str(), &info) != 0 || chmod(file.c_str(), 0755) != 0) {
    return error::fail(error::AppError::from_io(std::error_code(errno, std::system_category())));
  }
  return {};
}

std::string normalize_output(std::string_view bytes) {
  const std::string text = support::lossy_utf8(bytes);
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  // Both ends are inclusive, hence the + 1: for "  ok\n" first is 2 and the last is 3, which gives
  // 2 characters. The last search cannot fail, since a non-space character was found above.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

error::Result<support::SpawnOptions> prepare_gcloud_command(const fs::path& data_root) {
  const fs::path gcloud = gcloud_bin(data_root);
  if (!is_regular_file_following_links(gcloud)) {
    return error::fail(error::AppError::gcloud("未找到 gcloud: " + gcloud.string()));
  }
  const fs::path python = python_bin(data_root);
  if (!is_regular_file_following_links(python)) {
    return error::fail(error::AppError::conda("未找到 Python 沙箱: " + python.string()));
  }
  const fs::path config = data_root / "gcloud-config";
  std::error_code ec;
  fs::create_directories(config, ec);
  if (ec) return error::fail(error::AppError::from_io(ec));
  support::SpawnOptions command;
  command.program = gcloud;
  // gcloud keeps its settings in this folder instead of the user's own gcloud configuration, and
  // runs on the base environment's interpreter.
  command.envs = {{"CLOUDSDK_CONFIG", config.string()}, {"CLOUDSDK_PYTHON", python.string()}};
  return command;
}

}  // namespace tessellar::welcome
