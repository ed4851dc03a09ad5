#include "support/endpoints.hpp"

namespace tessellar::support {
namespace {

Endpoints& current() {
  static Endpoints& values = *new Endpoints;
  return values;
}

}  // namespace

const Endpoints& endpoints() { return current(); }

void override_endpoints(const Endpoints& values) { current() = values; }

}  // namespace tessellar::support
