#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tessellar::logs {

// Where time comes from; tests pass a fixed clock.
using Clock = std::function<std::chrono::system_clock::time_point()>;
std::chrono::system_clock::time_point system_now();

// The text of HOME, or the relative path "." when HOME is not set.
std::filesystem::path home_folder();

// <state base>/com.geo.tessellar/logs below HOME (or "." when unset), or the log folder of an
// earlier version while its move has not happened. Creates nothing.
std::filesystem::path app_log_dir();

inline constexpr std::string_view kCurrentLogName = "tessellar_app.log";

// "tessellar_app_{seconds}.log": a former current log moved aside.
std::string rotated_log_name(std::uint64_t seconds);

// "crash-{seconds}.log": one crash report.
std::string crash_file_name(std::uint64_t seconds);

// True for names of the form "tessellar_app_*.log" (the current log never matches).
bool is_rotated_log_name(std::string_view name);

}  // namespace tessellar::logs
