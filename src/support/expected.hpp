#pragma once

#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace tessellar::support {

// A value or the failure that stopped it. A result dropped, or stored and never read, is a failure
// nobody saw, so the compiler warns about both; drop_result lets one go on purpose.
template <class T, class E>
class [[nodiscard, gnu::warn_unused]] Expected : public tl::expected<T, E> {
 public:
  using tl::expected<T, E>::expected;
  // From the chains of tl::expected (and_then, map), which answer the base type.
  Expected(tl::expected<T, E> base) : tl::expected<T, E>(std::move(base)) {}
};

// Lets a result go unread on purpose: `why` says, at the call, why nothing follows from it.
template <class T, class E>
void drop_result(const tl::expected<T, E>& /*result*/, std::string_view /*why*/) {}

}  // namespace tessellar::support
