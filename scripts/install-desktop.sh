#!/usr/bin/env bash
# Installs Tessellar Studio's desktop entry, icons and file types (.vqt templates, .vqn bundles)
# for the current user, so that the desktop shows the program with its icon and the file manager
# opens template files with it.
#
#     scripts/install-desktop.sh [path-to-tessellar-studio]
#
# Without an argument the program found on PATH is used, else the one of the release build.
# Everything goes below $XDG_DATA_HOME (~/.local/share): applications/, icons/hicolor/, mime/,
# metainfo/. The desktop and MIME caches are updated when their tools exist; an icon cache only
# where one exists already, since a cache hides the icons installed after it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
assets="$root/shell-config/desktop"
id="com.geo.tessellar"

binary="${1:-$(command -v tessellar-studio || echo "$root/build-app/src/shell/gtk/tessellar-studio")}"
binary="$(realpath -e -- "$binary")" || { echo "install-desktop: no program at ${1:-$binary}" >&2; exit 1; }
[ -x "$binary" ] || { echo "install-desktop: $binary is not executable" >&2; exit 1; }
# A desktop entry is UTF-8 text of one line per key: a control character or bytes that are not
# UTF-8 cannot stand in Exec=.
if [[ "$(LC_ALL=C; [[ "$binary" == *[[:cntrl:]]* ]] && echo control)" == control ]] ||
  ! printf '%s' "$binary" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
  echo "install-desktop: the path $(printf '%q' "$binary") cannot be written into a desktop entry" >&2
  exit 1
fi
# Exec= would carry a `%` as `%%`, but the desktop looks for the program by the written path and
# would drop the entry and its file types.
if [[ "$binary" == *%* ]]; then
  echo "install-desktop: the path $(printf '%q' "$binary") has a '%', which the desktop cannot start from a menu entry; move the program to a folder without one" >&2
  exit 1
fi
# The path as one quoted argument of Exec=: inside the quotes `"`, `` ` ``, `$` and `\` take a
# backslash; the value's own escaping then doubles every backslash.
quoted="${binary//\\/\\\\}"
quoted="${quoted//\"/\\\"}"
quoted="${quoted//\`/\\\`}"
quoted="${quoted//\$/\\\$}"
quoted="${quoted//\\/\\\\}"

# A relative XDG_DATA_HOME is ignored, as the base directory rules say.
data="${XDG_DATA_HOME:-}"
[[ "$data" == /* ]] || data="$HOME/.local/share"

install -d -m 0755 "$data/applications" "$data/mime/packages" "$data/icons/hicolor/scalable/apps" "$data/metainfo"

# Written beside the target and renamed over it, never through a link left in its place.
place() {
  local target="$1" partial
  partial="$(mktemp "$(dirname "$target")/.install-XXXXXX")"
  if ! cat >"$partial" || ! chmod 0644 "$partial"; then
    rm -f -- "$partial"
    return 1
  fi
  mv -f -T -- "$partial" "$target"
}

# The entry is made whole before anything replaces the installed one. TryExec= is a plain
# value: only its backslashes are escaped.
entry=""
while IFS= read -r line || [ -n "$line" ]; do
  [[ "$line" == "Exec=tessellar-studio "* ]] && line="Exec=\"$quoted\" ${line#Exec=tessellar-studio }"
  [[ "$line" == "TryExec=tessellar-studio" ]] && line="TryExec=${binary//\\/\\\\}"
  entry+="$line"$'\n'
done <"$assets/$id.desktop"
printf '%s' "$entry" | place "$data/applications/$id.desktop"
place "$data/mime/packages/$id.xml" <"$assets/$id.xml"
place "$data/metainfo/$id.metainfo.xml" <"$assets/$id.metainfo.xml"
place "$data/icons/hicolor/scalable/apps/$id.svg" <"$assets/$id.svg"
if command -v rsvg-convert >/dev/null 2>&1; then
  for size in 16 24 32 48 64 128 256 512; do
    folder="$data/icons/hicolor/${size}x${size}/apps"
    install -d -m 0755 "$folder"
    rsvg-convert -w "$size" -h "$size" "$assets/$id.svg" | place "$folder/$id.png"
  done
else
  echo "install-desktop: rsvg-convert is missing; only the scalable icon is installed" >&2
fi

if command -v update-desktop-database >/dev/null 2>&1; then update-desktop-database -q "$data/applications"; fi
if command -v update-mime-database >/dev/null 2>&1; then update-mime-database "$data/mime"; fi
# A newer folder tells the icon lookup to look again.
touch "$data/icons/hicolor"
if [ -f "$data/icons/hicolor/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
  gtk-update-icon-cache -q -t -f "$data/icons/hicolor"
fi
echo "Installed $id for $binary below $data"
