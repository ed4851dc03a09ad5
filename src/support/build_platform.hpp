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

}  // namespace tessellar::support
