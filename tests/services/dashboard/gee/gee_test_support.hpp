#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "executor/task_test_support.hpp"
#include "services/dashboard/gee/google/google_auth.hpp"
#include "support_lib/captured_log.hpp"
#include "support_lib/files.hpp"
#include "support_lib/private_toolchain.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::testing {

// The secrets of the credential files the tests write; no log line may hold one of them.
inline constexpr const char* kRefreshToken = "1//refresh-secret";
inline constexpr const char* kClientSecret = "client-secret-value";
inline constexpr const char* kAccessToken = "ya29.fake-access-token";

inline std::filesystem::path gee_data_dir() { return toolchain::tessellar_data_dir(); }

// A signed-in credential record, optionally naming its account.
inline nlohmann::json credentials(const std::string& account = "me@example.com") {
  nlohmann::json record = {{"type", "authorized_user"},
                           {"client_id", "client-id.apps.example"},
                           {"client_secret", kClientSecret},
                           {"refresh_token", kRefreshToken}};
  if (!account.empty()) record["account"] = account;
  return record;
}

inline void write_credentials_text(const std::string& text) {
  const auto path = gee::adc_credentials_path(gee_data_dir());
  std::filesystem::create_directories(path.parent_path());
  write_file(path, text);
}

inline void write_credentials(const nlohmann::json& record = credentials()) { write_credentials_text(record.dump()); }

// The private toolchain of the data directory; its base Python is the stand-in too, so the
// user-information script answers from environment variables.
inline void install_toolchain_standins() {
  install_standin_toolchain(gee_data_dir());
  std::filesystem::copy_file(standin("gcloud"), toolchain::python_bin(gee_data_dir()),
                             std::filesystem::copy_options::overwrite_existing);
}

inline void expect_no_secret_logged(const CapturedLog& log) {
  for (const auto& record : log.records()) {
    for (const char* secret : {kRefreshToken, kClientSecret, kAccessToken}) {
      EXPECT_EQ(record.message.find(secret), std::string::npos) << record.target << ": " << record.message;
    }
  }
}

}  // namespace tessellar::testing
