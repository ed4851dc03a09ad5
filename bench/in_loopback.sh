#!/usr/bin/env bash
# Runs a benchmark's command as the window suites run: inside a network namespace with only
# loopback, with the loopback guard of the build folder BUILD preloaded into what the harness
# starts. Sourced by the benchmarks: in_loopback BUILD COMMAND...
in_loopback() {
  local guard="$1/tests/e2e/libtessellar-loopback-guard.so"
  shift
  [ -f "$guard" ] || { echo "build the tests' loopback guard first: $guard is missing" >&2; exit 1; }
  export TESSELLAR_E2E_LOOPBACK_GUARD="$guard"
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' loopback-only "$@"
}
