#!/usr/bin/env bash
# Round trips on a quiet page: a reference build of the application against this build, under
# Xvfb in a network namespace with only loopback (the page's update lookup stays on the machine).
#   bash bench/round_trip.sh REFERENCE_BINARY [runs]
# BUILD_DIR picks another build folder than build/ (for example build-test).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/${BUILD_DIR:-build}"
binary="$build/src/shell/gtk/tessellar-studio"
guard="$build/tests/e2e/libtessellar-loopback-guard.so"
reference="${1:?give the binary of a reference build}"
for file in "$binary" "$guard" "$reference"; do
  [ -e "$file" ] || { echo "missing: $file (build first)" >&2; exit 1; }
done
export TESSELLAR_E2E_LOOPBACK_GUARD="$guard"
exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' \
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  python3 "$root/bench/round_trip_bench.py" "$reference,$binary" "${2:-3}"
