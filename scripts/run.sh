#!/usr/bin/env bash
# Sets up the machine, builds the application (nothing of the tests) and starts it. A second run
# with nothing changed rebuilds nothing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh --app

# The page is built again only when one of its sources is newer than the last build; its type
# check belongs to the test command.
page_stamp=build-app/page-built
if [ ! -f "$page_stamp" ] || [ ! -f frontend/dist/index.html ] ||
  [ -n "$(find frontend/src frontend/index.html frontend/vite.config.ts frontend/package-lock.json \
    -newer "$page_stamp" -print -quit)" ]; then
  (cd frontend && npx vite build --logLevel warn)
  mkdir -p build-app
  touch "$page_stamp"
fi

# Configured once; the build itself runs CMake again when a CMake file changed.
[ -f build-app/build.ninja ] || cmake --preset app >/dev/null
cmake --build --preset app
exec build-app/src/shell/gtk/tessellar-studio "$@"
