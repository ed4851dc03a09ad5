#!/usr/bin/env bash
# Release check of the toolchain pins (cmake/toolchain_pins.cmake): downloads every pinned archive
# and compares its SHA-256 digest with the pinned one. Needs network access; run it before a
# release. Fails when an archive cannot be downloaded or its digest differs; an archive without a
# digest is only listed (a build for its platform refuses to install it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
while read -r platform archive url pinned; do
  file="$work/$platform-$archive"
  if [ "$pinned" = "-" ]; then
    echo "NOT PINNED $platform $archive $url" >&2
    continue
  fi
  if ! curl -fsSL --retry 3 --connect-timeout 30 --speed-limit 1024 --speed-time 60 -o "$file" "$url"; then
    echo "FAILED     $platform $archive $url" >&2
    failures=$((failures + 1))
    continue
  fi
  actual="$(sha256sum "$file" | cut -d' ' -f1)"
  if [ "$actual" != "$pinned" ]; then
    echo "MISMATCH   $platform $archive $url: pinned $pinned, downloaded $actual" >&2
    failures=$((failures + 1))
  else
    echo "OK         $platform $archive $url"
  fi
  rm -f "$file"
done < <(cmake -P "$root/cmake/print_toolchain_pins.cmake")

if [ "$failures" -gt 0 ]; then
  echo "$failures toolchain pin(s) failed the check" >&2
  exit 1
fi
