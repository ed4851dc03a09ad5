#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace tessellar::testing {

// A tar archive of `members` (paths relative to `root`), compressed as the tar flag says
// ("-j" bzip2, "-z" gzip).
std::string tar_archive(const std::filesystem::path& root, const std::vector<std::string>& members,
                        std::string_view compression_flag);

// The micromamba stand-in at `member` ("bin/micromamba", "Library/bin/micromamba.exe", ...) in
// a bzip2 tar, as the release service serves it.
std::string micromamba_archive(const std::string& member = "bin/micromamba");

// The gcloud stand-in at google-cloud-sdk/bin/gcloud in a gzip tar, as the SDK service serves it.
std::string cloud_sdk_archive();

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// The micromamba release and Cloud SDK download services on 127.0.0.1. From construction on,
// the endpoints record points here and pins the digests of what is served.
class FakeToolchainDownloads {
 public:
  FakeToolchainDownloads();

  // Serves these bytes from now on (and pins their digest).
  void serve_micromamba(std::string archive);
  void serve_cloud_sdk(std::string archive);
  // Answers the micromamba release with this HTTP error status from now on.
  void fail_micromamba(int status);

  std::string micromamba_url() const;
  // The digest of the micromamba archive served now.
  std::string micromamba_digest() const;
  std::string cloud_sdk_url() const;
  // Requests received by both services.
  int requests() const;

 private:
  struct Served {
    int status = 200;
    std::string bytes;
  };
  void pin() const;

  mutable std::mutex mutex_;
  Served micromamba_;
  Served cloud_sdk_;
  int requests_ = 0;
  LoopbackServer server_;
};

}  // namespace tessellar::testing
