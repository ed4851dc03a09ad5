#!/usr/bin/env bash
# Round trips on a quiet page: a reference build of the application against this build, under
# Xvfb in a network namespace with only loopback, as the window suites run.
#   bash bench/round_trip.sh REFERENCE_BINARY [runs]
# BUILD_DIR picks another build folder than build/ (for example build-test).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/${BUILD_DIR:-build}"
binary="$build/src/shell/gtk/tessellar-studio"
reference="${1:?give the binary of a reference build}"
for file in "$binary" "$reference"; do
  [ -e "$file" ] || { echo "missing: $file (build first)" >&2; exit 1; }
done
source "$root/bench/in_loopback.sh"
in_loopback "$build" xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  python3 "$root/bench/round_trip_bench.py" "$reference,$binary" "${2:-3}"
