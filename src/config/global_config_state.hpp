#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "config/manager.hpp"
#include "config/models.hpp"
#include "error/app_error.hpp"

namespace tessellar::config {

// The settings in memory for the whole run, with their file. Readers copy under a shared
// lock. Writers are serialised from copy through save to swap, so no writer loses another's
// change and memory and file agree; the shared lock is only taken for the copy and the swap,
// so a slow disk never blocks readers.
class GlobalConfigState {
 public:
  using Change = std::function<void(AppSettings&)>;

  // What memory holds after a failed save: the previous document (the rule for every
  // writer), or the changed one (the window position, which a later save then writes).
  enum class OnSaveFailure { KeepPrevious, KeepChange };

  // new_config_manager, then load_settings; the first error is returned unchanged.
  static error::Result<std::unique_ptr<GlobalConfigState>> init(const ConfigFolder& folder);

  GlobalConfigState(ConfigManager manager, AppSettings settings);
  GlobalConfigState(const GlobalConfigState&) = delete;
  GlobalConfigState& operator=(const GlobalConfigState&) = delete;

  const ConfigManager& manager() const { return manager_; }

  // A deep copy of the current document.
  AppSettings snapshot() const;

  // Copies the document, applies `change`, saves the copy and swaps it in; returns the new
  // document, or the save's error. A copy equal to the document is neither saved nor swapped,
  // unless a change kept after a failed save has not reached the file yet.
  error::Result<AppSettings> mutate_and_persist(const Change& change,
                                                OnSaveFailure on_failure = OnSaveFailure::KeepPrevious);

 private:
  const ConfigManager manager_;
  std::mutex writer_;
  mutable std::shared_mutex lock_;
  AppSettings settings_;
  // Memory holds a change whose save failed (OnSaveFailure::KeepChange).
  bool file_behind_ = false;
};

// Re-applies the stored theme to the main window and announces it (the theme module's
// sync_theme_from_settings, bound to the application by the caller).
using ThemeResync = std::function<void()>;

// Applies the patch to a copy, saves and swaps it in, then re-syncs the theme when the patch
// carried one (changed or not). A failed save changes nothing and syncs nothing.
error::Result<AppSettings> save_settings_patch(GlobalConfigState& state, SettingsPatch patch,
                                               const ThemeResync& resync_theme);

}  // namespace tessellar::config
