#!/usr/bin/env bash
# Start-up time and memory of the built application against the floor window, under Xvfb.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSELLAR_BUILD_DIR:-$root/build}"
binary="$build/src/shell/gtk/tessellar-studio"
floor="$build/bench/floor_window"
probe="$build/bench/libstart_probe.so"
[ -x "$binary" ] && [ -x "$floor" ] && [ -f "$probe" ] || { echo "build the application first (cmake --build --preset default)" >&2; exit 1; }
source "$root/bench/in_loopback.sh"
in_loopback "$build" xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- python3 "$root/bench/startup_bench.py" "$binary" "$floor" "$probe" "${1:-5}"
