#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian machine: with --app only what building
# and running the application needs, else the tests' packages too. Safe to run again.
set -euo pipefail

# Building and running the application.
packages=(
  build-essential cmake ninja-build pkg-config git ccache
  nlohmann-json3-dev libfmt-dev libexpected-dev libsqlite3-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev libarchive-dev libicu-dev
  libzip-dev zipcmp zipmerge ziptool libbrotli-dev libsimdjson-dev
  libwebkit2gtk-4.1-dev libnotify-dev
  curl bzip2  # the toolchain bootstrap downloads with curl; tar -j needs bzip2
)
if [ "${1:-}" != "--app" ]; then
  packages+=(
    clang-format clang-tidy-16 lld sqlite3 minisign  # clang-tidy 16 parses the project's C++20
    libgtest-dev libgmock-dev libcpp-httplib-dev
    xvfb xauth dbus dbus-x11 webkit2gtk-driver chromium-headless-shell python3 procps
    x11-utils  # xprop and xwininfo: the window tests read the window's X properties
    bash zsh fish  # the shells the activation tests start a window's script in
    xterm  # a desktop's terminal emulator, which the tests must live beside
    appstream  # appstreamcli validates the software centre's metainfo
    notification-daemon  # a real notification server for the notification tests
    iproute2  # the tests run in a network namespace with only loopback up
    librsvg2-bin desktop-file-utils xdg-utils shared-mime-info libglib2.0-bin  # desktop entry, icons, file types, gio launch
    time  # the test command times its phases
    lame  # encodes the task sounds (scripts/make-task-sounds.py)
  )
fi

# One query for all of them: a query per package costs seconds on a busy machine.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

# The machine image ships Node.js with npm; only a machine without it takes Debian's.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci wipes and refills node_modules: only when the lock file (or Node itself) changed since
# the last install that finished, which leaves its stamp inside node_modules.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
frontend="$root/frontend"
if [ -f "$frontend/package-lock.json" ]; then
  stamp="$frontend/node_modules/.installed-lock"
  wanted="$(sha256sum <"$frontend/package-lock.json" | cut -d' ' -f1) node-$(node --version)"
  if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
    (cd "$frontend" && npm ci --no-audit --no-fund --loglevel=error)
    printf '%s\n' "$wanted" >"$stamp"
  fi
fi
