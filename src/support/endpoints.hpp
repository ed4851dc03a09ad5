#pragma once

#include <string>

namespace tessellar::support {

// A download that is installed only when its bytes have this SHA-256 digest (hex; an empty
// digest refuses the download).
struct PinnedDownload {
  std::string url;
  std::string sha256;
};

// Every network address the core talks to, with its production value. Tests point them at a
// loopback server through override_endpoints before they start the work that reads them.
struct Endpoints {
  // The macOS x86-64 micromamba release, a bzip2-compressed tar archive holding bin/micromamba.
  PinnedDownload micromamba_release;
  // The Google Cloud SDK for macOS x86-64, a gzip-compressed tar archive holding google-cloud-sdk/.
  PinnedDownload cloud_sdk_archive;
};

const Endpoints& endpoints();

void override_endpoints(const Endpoints& values);

}  // namespace tessellar::support
