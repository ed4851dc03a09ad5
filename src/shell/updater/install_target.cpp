/*
 * Works out which file an update replaces and whether it may be replaced. The file named by
 * APPIMAGE wins over the running executable, and its kind picks the manifest keys. install_refusal
 * resolves the path once more and tests file type, package manager folders and folder access in
 * that order; the first test that fails gives the reason.
 */
#include "shell/updater/install_target.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>

#include "support/build_platform.hpp"
#include "support/text.hpp"

namespace tessellar::updater {
namespace {

// Folders whose files belong to a package manager (the distribution's, snap, flatpak, nix, guix).
constexpr std::array<std::string_view, 14> kPackageManagerFolders = {
    "/usr", "/bin",  "/sbin",    "/lib",  "/lib32", "/lib64",     "/libx32",
    "/etc", "/boot", "/var/lib", "/snap", "/app",   "/nix/store", "/gnu/store"};

// Matches whole path components: "/usr/bin/x" lies under "/usr", but "/usrlocal/x" does not, as
// the character after the prefix is not a slash.
bool is_under(const std::filesystem::path& path, std::string_view folder) {
  const std::string text = path.string();
  return text.starts_with(folder) && (text.size() == folder.size() || text[folder.size()] == '/');
}

std::filesystem::path real_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  return ec ? path : resolved;
}

}  // namespace

InstallTarget resolve_install_target(const char* appimage, const std::filesystem::path& running_executable) {
  if (appimage != nullptr && *appimage != '\0') {
    std::error_code ec;
    const std::filesystem::path bundle(appimage);
    if (std::filesystem::is_regular_file(bundle, ec)) return {real_path(bundle), BundleKind::AppImage};
  }
  return {real_path(running_executable), BundleKind::Binary};
}

InstallTarget resolve_install_target() {
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, its own path is passed on and real_path tries to resolve it.
  return resolve_install_target(std::getenv("APPIMAGE"), ec ? std::filesystem::path("/proc/self/exe") : executable);
}

std::string_view bundle_type_name(BundleKind kind) { return kind == BundleKind::AppImage ? "appimage" : "bin"; }

// The key with the bundle kind comes first, so release_asset_for prefers it: for a platform
// "linux-x86_64", an AppImage gives "linux-x86_64-appimage", then "linux-x86_64".
std::vector<std::string> platform_keys_for(BundleKind kind) {
  const std::string platform = std::string(support::kOperatingSystem) + "-" + std::string(support::kArchitecture);
  return {platform + "-" + std::string(bundle_type_name(kind)), platform};
}

// Renaming a file into place changes the folder's entries, so the folder's write and search
// permissions count, not those of the file.
bool folder_writable_by_user(const std::filesystem::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

std::optional<std::string> install_refusal(const InstallTarget& target, const WritableProbe& writable) {
  const auto refusal = [&target](const std::string& reason) {
    return "cannot install the update over " + support::path_text(target.path) + ": " + reason;
  };
  std::error_code ec;
  // Links are followed first, so a link in a home folder that points into /usr is judged by where
  // it leads.
  const auto resolved = std::filesystem::canonical(target.path, ec);
  if (ec || !std::filesystem::is_regular_file(resolved, ec)) return refusal("it is not a regular file");
  for (auto folder : kPackageManagerFolders) {
    if (is_under(resolved, folder)) {
      return refusal("it lies under " + std::string(folder) +
                     ", which the system's package manager owns; update it with the package manager");
    }
  }
  const auto folder = resolved.parent_path();
  if (!writable(folder)) {
    return refusal("this user cannot write its folder " + support::path_text(folder) +
                   ", and the updater does not ask for elevated rights");
  }
  return std::nullopt;
}

}  // namespace tessellar::updater
