#!/usr/bin/env bash
# Idle CPU of the built application on each page against the floor window, under Xvfb.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSELLAR_BUILD_DIR:-$root/build}"
binary="$build/src/shell/gtk/tessellar-studio"
floor="$build/bench/floor_window"
[ -x "$binary" ] && [ -x "$floor" ] || { echo "build the application first (cmake --build --preset default)" >&2; exit 1; }
source "$root/bench/in_loopback.sh"
in_loopback "$build" xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- python3 "$root/bench/idle_bench.py" "$binary" "$floor" "${1:-3}" "${2:-10}"
