#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian machine. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format lld ccache
  nlohmann-json3-dev libfmt-dev libexpected-dev libsqlite3-dev sqlite3
  libcurl4-openssl-dev libssl-dev libsodium-dev libarchive-dev libicu-dev minisign
  libzip-dev zipcmp zipmerge ziptool libbrotli-dev libsimdjson-dev
  libwebkit2gtk-4.1-dev libnotify-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  xvfb xauth dbus dbus-x11 webkit2gtk-driver chromium python3 procps
  bash zsh fish  # the shells the activation tests start a window's script in
  curl bzip2  # the toolchain bootstrap downloads with curl; tar -j needs bzip2
  lame  # encodes the task sounds (scripts/make-task-sounds.py)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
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

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$root/frontend/package-lock.json" ]; then
  (cd "$root/frontend" && npm ci --no-audit --no-fund --loglevel=error)
fi
