#include "support/endpoints.hpp"

namespace tessellar::support {
namespace {

// The release configuration sets the addresses and digests of the toolchain downloads for the
// platform of the build (see CMakeLists.txt); a build without digests refuses to install them.
Endpoints production_endpoints() {
  return Endpoints{
      .toolchain_platform = TESSELLAR_TOOLCHAIN_PLATFORM,
      // The archive is about 10 MiB; the Cloud SDK's about 150 MiB, below the default bound.
      .micromamba_release = {TESSELLAR_MICROMAMBA_URL, TESSELLAR_MICROMAMBA_SHA256, std::uint64_t{64} << 20},
      .cloud_sdk_archive = {TESSELLAR_CLOUD_SDK_URL, TESSELLAR_CLOUD_SDK_SHA256},
  };
}

Endpoints& current() {
  static Endpoints& values = *new Endpoints(production_endpoints());
  return values;
}

}  // namespace

const Endpoints& endpoints() { return current(); }

void override_endpoints(const Endpoints& values) { current() = values; }

}  // namespace tessellar::support
