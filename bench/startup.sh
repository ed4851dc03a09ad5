#!/usr/bin/env bash
# Measures start-up time and idle memory of the built application under Xvfb.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="$root/build/src/shell/gtk/tessellar-studio"
[ -x "$binary" ] || { echo "build the application first (cmake --build --preset default)" >&2; exit 1; }
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- python3 "$root/bench/startup_bench.py" "$binary" "${1:-5}"
