#pragma once

#include <cstdint>
#include <string>

namespace tessellar::support {

// A download that is installed only when its bytes have this SHA-256 digest (hex; an empty
// digest refuses the download). A body announced larger than `max_bytes`, a bound well above
// the pinned archive's size, is refused before it can fill the disk.
struct PinnedDownload {
  std::string url;
  std::string sha256;
  std::uint64_t max_bytes = std::uint64_t{1} << 30;
};

// Every network address the core talks to, with its production value. Tests point them at a
// loopback server through override_endpoints before they start the work that reads them.
// Service roots carry no trailing slash; callers append the fixed paths.
struct Endpoints {
  // The platform the toolchain archives are built for, as conda names it ("linux-64").
  std::string toolchain_platform;
  // That platform's micromamba package, a bzip2-compressed tar archive holding bin/micromamba;
  // an empty address: no archive is pinned for the platform.
  PinnedDownload micromamba_release;
  // That platform's Google Cloud SDK, a gzip-compressed tar archive holding google-cloud-sdk/.
  PinnedDownload cloud_sdk_archive;

  // Google's OAuth 2.0 service: "/token" and "/revoke".
  std::string google_oauth = "https://oauth2.googleapis.com";
  // Google's OAuth user-information service: "/oauth2/v3/userinfo".
  std::string google_userinfo = "https://www.googleapis.com";
  // Cloud Resource Manager; its v1 and v3 paths are appended.
  std::string cloud_resource_manager = "https://cloudresourcemanager.googleapis.com";
  // Cloud Billing: "/v1/billingAccounts".
  std::string cloud_billing = "https://cloudbilling.googleapis.com";
  // Earth Engine: "/v1/projects/{id}/operations" and "/v1/projects/{id}/config".
  std::string earth_engine = "https://earthengine.googleapis.com";
  // Service Usage: "/v1/projects/{id}/services…".
  std::string service_usage = "https://serviceusage.googleapis.com";
  // The Earth Engine code editor, whose "/register" page registers a project.
  std::string earth_engine_code_editor = "https://code.earthengine.google.com";

  // The Python package index's simple index, used whole as pip's only index.
  std::string python_package_index = "https://pypi.org/simple";
  // The PyTorch wheel index: "/whl/cpu" and "/whl/cu124".
  std::string pytorch_wheel_index = "https://download.pytorch.org";
};

const Endpoints& endpoints();

void override_endpoints(const Endpoints& values);

}  // namespace tessellar::support
