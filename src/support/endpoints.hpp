#pragma once

namespace tessellar::support {

// Every network address the core talks to, with its production value. Tests point them at a
// loopback server through override_endpoints before they start the work that reads them.
struct Endpoints {};

const Endpoints& endpoints();

void override_endpoints(const Endpoints& values);

}  // namespace tessellar::support
