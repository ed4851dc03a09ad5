#pragma once

namespace tessellar::gee {

// Empties the process-wide access-token cache, so the next Google call fetches a fresh token.
void invalidate_access_token();

}  // namespace tessellar::gee
