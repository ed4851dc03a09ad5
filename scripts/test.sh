#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test (C++ and front end).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
bash scripts/check-format.sh

if [ -f frontend/package.json ]; then
  (cd frontend && npm run --silent build)
fi

cmake --preset test >/dev/null
cmake --build --preset test

status=0
ctest --preset test || status=$?

if [ -f frontend/package.json ]; then
  (cd frontend && npm test) || status=$?
fi
exit "$status"
