#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"

namespace tessellar::lifecycle {

inline constexpr std::string_view kOpenVqtEvent = "tessellar-open-vqt";

// How many of a launch's arguments or paths a log record lists; the rest are counted, so a
// hand-over of thousands of files writes short records.
inline constexpr std::size_t kLoggedPaths = 8;

// How many paths an announcement or one take of the queue carries at most: a hand-over of
// thousands reaches the page in parts, each parsed in a short turn of its loop.
inline constexpr std::size_t kOpenVqtBatch = 512;

// The folder relative template paths are joined to; absent when it cannot be known, in which
// case a relative path is queued as given.
using RelativeBase = std::optional<std::filesystem::path>;

// The process's current folder, absent when it cannot be read.
RelativeBase current_folder();

// The absolute path a text names when it is a template path or a local `file:` URL of one.
std::optional<std::string> normalize_candidate(std::string_view text, const RelativeBase& relative_base);

// Queues the template paths among a command line, its first element (the program) excluded,
// resolving relative ones against `relative_base`: the folder the command line was given in.
// Arguments that are not UTF-8 are skipped. Returns the paths this call newly queued.
std::vector<std::string> push_from_argv(std::span<const std::string> args, const RelativeBase& relative_base);

// Queues the template paths the URLs of an opened-files event name; returns those newly queued.
std::vector<std::string> push_from_urls(std::span<const std::string> urls);

// Queues the template paths of the process's own command line without announcing them.
void collect_startup_argv(std::span<const std::string> process_args);

// The body of "tessellar-open-vqt".
struct OpenVqtPayload {
  std::vector<std::string> paths;
};

// Announces a non-empty list to every window, its first kOpenVqtBatch paths (the page takes the
// rest from the queue); a refusal is logged and the paths stay queued.
void emit_open_vqt(const shell::AppHandle& app, std::vector<std::string> paths);

// Hands over the oldest kOpenVqtBatch paths of the queue in arrival order, or all when fewer are
// queued; empty once the queue is.
std::vector<std::string> take_pending_paths();

}  // namespace tessellar::lifecycle
