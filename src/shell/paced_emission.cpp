/*
 * Keeps one flag per thread; a scope raises it and restores the earlier value, so scopes can nest.
 */
#include "shell/paced_emission.hpp"

#include <utility>

namespace tessellar::shell {
namespace {

thread_local bool paced = false;

}  // namespace

PacedEmissionScope::PacedEmissionScope() : outer_(std::exchange(paced, true)) {}

PacedEmissionScope::~PacedEmissionScope() { paced = outer_; }

bool emissions_paced() { return paced; }

}  // namespace tessellar::shell
