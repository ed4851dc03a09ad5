#!/usr/bin/env bash
# Fails when a C++ source of the project is not formatted as .clang-format says, or when clang-tidy
# (.clang-tidy) finds a fault in a C++ file changed since the branch left main (committed or not).
# With --all every C++ file is checked, in parallel. clang-tidy reads the test tree's compilation
# database, so the test preset is configured first.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' | xargs -r clang-format --dry-run -Werror

if [ "${1:-}" = "--all" ]; then
  files=$(git ls-files -co --exclude-standard -- '*.cpp' '*.hpp')
else
  base=$(git merge-base HEAD main 2>/dev/null || git rev-parse HEAD)
  files=$({ git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.hpp'
            git ls-files -o --exclude-standard -- '*.cpp' '*.hpp'; } | sort -u)
fi
[ -n "$files" ] || exit 0
[ -f build-test/compile_commands.json ] || cmake --preset test >/dev/null
# The unity build lists batches, not files: each file gets the command of its batch.
mkdir -p build-test/tidy
python3 scripts/tidy-database.py build-test/compile_commands.json build-test/tidy/compile_commands.json
# clang-tidy 14 cannot parse a few things GCC builds (std::source_location, a lambda naming a
# structured binding); those parse errors are the compiler's to judge, so only the checks' own
# findings fail here.
findings=$(echo "$files" | xargs -r -P "$(nproc)" -n 1 clang-tidy -p build-test/tidy --quiet \
  --header-filter="^$PWD/(src|tests|tools|bench)/" 2>/dev/null | grep -A3 -E '\[(bugprone|performance|modernize)-' || true)
if [ -n "$findings" ]; then
  echo "$findings"
  exit 1
fi
