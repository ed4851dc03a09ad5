#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessellar::updater {

// How the running program is installed: a single-file bundle named by APPIMAGE, or the plain
// executable.
enum class BundleKind { AppImage, Binary };

// The file an update replaces, and the program a restart runs.
struct InstallTarget {
  std::filesystem::path path;
  BundleKind kind = BundleKind::Binary;
};

// The file named by `appimage` (the APPIMAGE variable) when that is a regular file, else
// `running_executable`, both resolved to real paths.
InstallTarget resolve_install_target(const char* appimage, const std::filesystem::path& running_executable);

// The same for this process, from its environment and /proc/self/exe.
InstallTarget resolve_install_target();

// The manifest's name for the kind of bundle: "appimage" or "bin".
std::string_view bundle_type_name(BundleKind kind);

// The manifest platform keys for the bundle, in the order they are tried.
std::vector<std::string> platform_keys_for(BundleKind kind);

// Whether this user may create and rename files in the folder.
using WritableProbe = std::function<bool(const std::filesystem::path& folder)>;
bool folder_writable_by_user(const std::filesystem::path& folder);

// Why an update must not replace the target, naming its path, or nullopt. A file that the
// system's package manager owns is left to it, and the updater never asks for elevated rights,
// so a folder the user cannot write is refused as well.
std::optional<std::string> install_refusal(const InstallTarget& target, const WritableProbe& writable);

}  // namespace tessellar::updater
