#!/usr/bin/env bash
# Output floods through the running application under Xvfb (see flood_bench.py).
# BUILD_DIR picks another build folder than build/ (for example build-test).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/${BUILD_DIR:-build}"
binary="$build/src/shell/gtk/tessellar-studio"
engine="$build/bench/engine_throughput"
standin="$build/tests/stand-ins/micromamba"
for file in "$binary" "$engine" "$standin"; do
  [ -x "$file" ] || { echo "build first (cmake --build --preset default): $file is missing" >&2; exit 1; }
done
source "$root/bench/in_loopback.sh"
in_loopback "$build" xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- python3 "$root/bench/flood_bench.py" "$binary" "$engine" "$standin"
