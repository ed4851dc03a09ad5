#pragma once

#include <string_view>

namespace tessellar::support {

// The system and processor this program was built for, as the platform names itself.
#if defined(__APPLE__)
inline constexpr std::string_view kOperatingSystem = "macos";
#elif defined(__linux__)
inline constexpr std::string_view kOperatingSystem = "linux";
#else
inline constexpr std::string_view kOperatingSystem = "unknown";
#endif
#if defined(__x86_64__)
inline constexpr std::string_view kArchitecture = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArchitecture = "aarch64";
#else
inline constexpr std::string_view kArchitecture = "unknown";
#endif

// The conda platform of this build, the source platform its exports and bundles name.
#if defined(__APPLE__) && defined(__aarch64__)
inline constexpr std::string_view kCondaPlatform = "osx-arm64";
#elif defined(__APPLE__)
inline constexpr std::string_view kCondaPlatform = "osx-64";
#elif defined(__linux__) && defined(__aarch64__)
inline constexpr std::string_view kCondaPlatform = "linux-aarch64";
#else
inline constexpr std::string_view kCondaPlatform = "linux-64";
#endif

}  // namespace tessellar::support
