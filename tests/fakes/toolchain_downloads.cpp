#include "fakes/toolchain_downloads.hpp"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include <fmt/format.h>

#include "executor/task_test_support.hpp"
#include "support/captured_run.hpp"
#include "support/endpoints.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMicromambaPath = "/api/micromamba/osx-64/latest";
constexpr const char* kCloudSdkPath = "/dl/cloudsdk/channels/rapid/downloads/google-cloud-cli-darwin-x86_64.tar.gz";

void place_standin(const char* tool, const fs::path& destination) {
  fs::create_directories(destination.parent_path());
  fs::copy_file(standin(tool), destination, fs::copy_options::overwrite_existing);
}

}  // namespace

std::string tar_archive(const fs::path& root, const std::vector<std::string>& members,
                        std::string_view compression_flag) {
  // The archive gets a temporary directory of its own, so it cannot end up inside the tree being
  // packed.
  const fs::path archive = make_temp_dir("archive") / "out.tar";
  // The -C option makes tar resolve the members against root, so the archive holds relative names
  // such as google-cloud-sdk/bin/gcloud and not the temporary path.
  std::vector<std::string> args{"-c", std::string(compression_flag), "-f", archive.string(), "-C", root.string()};
  args.insert(args.end(), members.begin(), members.end());
  auto run = support::run_captured("tar", args);
  // Covers both a tar that could not be run and one that reported an error, so a broken archive is
  // not served.
  if (!run || run->exit_status != 0) throw std::runtime_error("tar could not build the test archive");
  return read_file(archive);
}

std::string micromamba_archive(const std::string& member) {
  const fs::path root = make_temp_dir("micromamba");
  place_standin("micromamba", root / member);
  return tar_archive(root, {member}, "-j");
}

std::string cloud_sdk_archive() {
  const fs::path root = make_temp_dir("sdk");
  place_standin("gcloud", root / "google-cloud-sdk" / "bin" / "gcloud");
  write_file(root / "google-cloud-sdk" / "VERSION", "999.0.0\n");
  return tar_archive(root, {"google-cloud-sdk"}, "-z");
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  // Only the length that OpenSSL reports is used, 32 bytes for SHA-256, not the whole buffer. Zero
  // padding keeps two digits per byte, so 10 becomes "0a" and the result has 64 characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

FakeToolchainDownloads::FakeToolchainDownloads()
    : micromamba_{200, micromamba_archive()}, cloud_sdk_{200, cloud_sdk_archive()} {
  // Takes a pointer to the member rather than its value, so each request reads the archive and
  // status current at that moment, and later changes need no new route.
  const auto route = [this](Served FakeToolchainDownloads::*served) {
    return [this, served](const httplib::Request&, httplib::Response& response) {
      const std::lock_guard lock(mutex_);
      // Both routes add to the same counter, and failed answers count as well.
      ++requests_;
      const Served& answer = this->*served;
      response.status = answer.status;
      if (answer.status == 200) response.set_content(answer.bytes, "application/octet-stream");
    };
  };
  server_.routes().Get(kMicromambaPath, route(&FakeToolchainDownloads::micromamba_));
  server_.routes().Get(kCloudSdkPath, route(&FakeToolchainDownloads::cloud_sdk_));
  server_.start();
  // Pinning needs the port from start() and the archives built in the initializer list, so it
  // comes last.
  pin();
}

void FakeToolchainDownloads::serve_micromamba(std::string archive) {
  {
    const std::lock_guard lock(mutex_);
    // Also sets the status back to 200, which ends an earlier fail_micromamba. The inner scope
    // releases the lock before pin(), which takes the same non-recursive mutex.
    micromamba_ = {200, std::move(archive)};
  }
  pin();
}

void FakeToolchainDownloads::serve_cloud_sdk(std::string archive) {
  {
    const std::lock_guard lock(mutex_);
    cloud_sdk_ = {200, std::move(archive)};
  }
  pin();
}

void FakeToolchainDownloads::fail_micromamba(int status) {
  const std::lock_guard lock(mutex_);
  // The bytes stay, so the pinned digest remains valid and only the answer's status changes.
  micromamba_.status = status;
}

std::string FakeToolchainDownloads::micromamba_url() const { return server_.base_url() + kMicromambaPath; }

std::string FakeToolchainDownloads::micromamba_digest() const {
  const std::lock_guard lock(mutex_);
  return sha256_hex(micromamba_.bytes);
}

std::string FakeToolchainDownloads::cloud_sdk_url() const { return server_.base_url() + kCloudSdkPath; }

int FakeToolchainDownloads::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void FakeToolchainDownloads::pin() const {
  const std::lock_guard lock(mutex_);
  // Starts from the endpoints in force now, so overrides of other services survive.
  support::Endpoints pinned = support::endpoints();
  // The digest is computed here directly because micromamba_digest() would lock the mutex that is
  // already held; micromamba_url() takes no lock.
  pinned.micromamba_release = {micromamba_url(), sha256_hex(micromamba_.bytes)};
  pinned.cloud_sdk_archive = {cloud_sdk_url(), sha256_hex(cloud_sdk_.bytes)};
  support::override_endpoints(pinned);
}

}  // namespace tessellar::testing
