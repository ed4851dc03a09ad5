#!/usr/bin/env bash
# Fails when a C++ source of the project is not formatted as .clang-format says, or when clang-tidy
# (.clang-tidy) finds a fault in a C++ file, or cannot parse it.
#
# clang-tidy reads the C++ files changed (committed or not) since the commit named in
# .ci/tidy-base, whose tree passed it on every file: in CI, a fresh clone of the submitted main,
# those are the files the submission changes, and those of any submission that landed since the
# base was last recorded; every file takes about 10 minutes of 8 cores, longer than a test run may.
# A clone that lacks the base commit checks every file.
#   --all     checks every C++ file
#   --record  checks as without it, then names HEAD as the base (a tree that passed everywhere),
#             to be committed once a submission has landed
# TIDY_JOBS files are read at once (every processor unless set). clang-tidy reads the test tree's
# compilation database, so the test preset is configured first.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Each file's own clang-tidy: 14 cannot parse the C++20 the project builds (std::source_location of
# GCC's library, a lambda naming a structured binding); 16 can.
tidy=clang-tidy-16
jobs="${TIDY_JOBS:-$(nproc)}"
mode="${1:-}"
base_file=.ci/tidy-base

all_files() { git ls-files -co --exclude-standard -- '*.cpp' '*.hpp'; }

all_files | xargs -r clang-format --dry-run -Werror

base=$({ tr -d '[:space:]' <"$base_file"; } 2>/dev/null || true)
if [ "$mode" = "--record" ] && [ -n "$(git status --porcelain)" ]; then
  echo "==> --record names HEAD as checked: commit or set aside the changes first" >&2
  exit 1
fi
if [ "$mode" = "--all" ]; then
  files=$(all_files)
elif [ -z "$base" ] || ! git cat-file -e "$base^{commit}" 2>/dev/null; then
  echo "==> $base_file names no commit of this clone: clang-tidy checks every file"
  files=$(all_files)
else
  # Deleted files are left out; files in the index or the work tree count as they are.
  files=$({ git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.hpp'
            git ls-files -o --exclude-standard -- '*.cpp' '*.hpp'; } | sort -u)
  echo "==> clang-tidy: $(echo "$files" | grep -c . || true) C++ files changed since ${base:0:12}"
fi

if [ -n "$files" ]; then
  [ -f build-test/compile_commands.json ] || cmake --preset test >/dev/null
  # The unity build lists batches, not files: each file gets the command of its batch.
  mkdir -p build-test/tidy
  python3 scripts/tidy-database.py build-test/compile_commands.json build-test/tidy/compile_commands.json
  # A file fails on a finding of the checks (.clang-tidy makes them errors) or on a parse error;
  # the compiler's own warnings are GCC's to judge (-Wno-error: the build's -Werror is not taken).
  # Only a failing file's diagnostics are shown.
  export tidy header_filter="^$PWD/(src|tests|tools|bench)/"
  echo "$files" | xargs -r -P "$jobs" -n 1 bash -c '
    out=$("$tidy" -p build-test/tidy --quiet --extra-arg=-Wno-error --header-filter="$header_filter" "$1" 2>&1) || {
      printf "%s\n" "$out" | grep -vE "^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$"
      exit 1
    }' check-one || { echo "==> clang-tidy failed (above)"; exit 1; }
fi

if [ "$mode" = "--record" ]; then
  git rev-parse HEAD >"$base_file"
  echo "==> $base_file now names HEAD: commit it"
fi
