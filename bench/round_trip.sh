#!/usr/bin/env bash
# Round trips of a trivial call against the floor window, on a quiet page and while the welcome
# enters, of this build (and of a reference build when given), under Xvfb in a network namespace
# with only loopback, as the window suites run.
#   bash bench/round_trip.sh [runs] [reference build's binary]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSELLAR_BUILD_DIR:-$root/build}"
binary="$build/src/shell/gtk/tessellar-studio"
floor="$build/bench/floor_window"
binaries="${2:+$2,}$binary"
for file in "$floor" ${binaries//,/ }; do
  [ -x "$file" ] || { echo "missing: $file (build first)" >&2; exit 1; }
done
source "$root/bench/in_loopback.sh"
in_loopback "$build" xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  python3 "$root/bench/round_trip_bench.py" "$floor" "$binaries" "${1:-3}"
