#!/usr/bin/env bash
# Sets up the machine, builds the application and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
if [ -f frontend/package.json ]; then
  (cd frontend && npm run --silent build)
fi
cmake --preset default >/dev/null
cmake --build --preset default
if [ -x build/src/shell/gtk/tessellar-studio ]; then
  exec build/src/shell/gtk/tessellar-studio "$@"
fi
echo "The desktop shell is not built yet; the core library and tests are in build/." >&2
