#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test (C++ and front end). Suites that can
# share the machine run side by side, each into its own log, shown when it ends; the command fails
# when any of them fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Wall and CPU seconds (of the phase's processes) for each phase, on stderr.
phase() {
  local name="$1"
  shift
  /usr/bin/time -f "==> $name: %e s wall, %U s user, %S s system" "$@"
}

phase setup bash scripts/setup.sh

# The shell embeds the page, so the page is built first; its type check runs with the page's tests.
phase "front-end build" bash -c 'cd frontend && npx vite build --logLevel warn'

cmake --preset test >/dev/null
# After configuring: clang-tidy reads the test tree's compilation database.
phase "format check" bash scripts/check-format.sh

# The tests run in a network namespace with only loopback: what a test tries to reach past it
# fails there instead of leaving the machine.
loopback_only=()
if unshare --net true 2>/dev/null; then
  loopback_only=(unshare --net -- sh -c 'ip link set lo up && exec "$@"' loopback-only)
else
  echo "==> no network namespace can be made here (it needs root or user namespaces): the tests share the machine's network"
fi

logs="$root/build-test/test-logs"
mkdir -p "$logs"
declare -A suite_of=() status_of=()
pending=()
start_suite() {
  local name="$1"
  shift
  phase "$name" "$@" >"$logs/$name.log" 2>&1 &
  suite_of[$!]="$name"
  pending+=("$!")
}
# Shows each running suite's log as it ends.
wait_for_suites() {
  while ((${#pending[@]})); do
    local ended="" code=0 pid remaining=()
    wait -n -p ended "${pending[@]}" || code=$?
    for pid in "${pending[@]}"; do [ "$pid" = "$ended" ] || remaining+=("$pid"); done
    pending=("${remaining[@]}")
    local name="${suite_of[$ended]}"
    status_of[$name]=$code
    echo "──── $name (exit $code) ────"
    cat "$logs/$name.log"
  done
}

# The front-end tests need only the page, so they run while the C++ tree builds; the C++ suites
# without windows follow the build beside whatever front-end tests remain. The real-window suites
# run last and alone: they wait for frames, and beside the page tests' browsers they waited past
# their limits.
# The build yields the processor to the page tests, whose steps have limits; on a machine of few
# cores a page test beside a build at the same priority ran past its limit.
start_suite frontend "${loopback_only[@]}" bash -c 'cd frontend && npx vue-tsc --noEmit && npm test'
build_status=0
phase "C++ build" nice -n 10 cmake --build --preset test || build_status=$?
if ((build_status == 0)); then
  start_suite "C++ tests" "${loopback_only[@]}" ctest --preset test --parallel "$(nproc)" --label-exclude e2e
fi
wait_for_suites
if ((build_status == 0)); then
  start_suite "window tests" "${loopback_only[@]}" ctest --preset test --parallel "$(nproc)" --label-regex e2e
  wait_for_suites
fi

# The closing lines of each suite last, where a reader of the output looks for them: its counts,
# the tests that failed, and for a window suite each failing test with the first line of its error.
echo "──── summary ────"
status=0
((build_status == 0)) || { echo "C++ build: exit $build_status"; status=1; }
for name in "${suite_of[@]}"; do
  echo "$name: exit ${status_of[$name]}"
  sed 's/\x1b\[[0-9;]*m//g' "$logs/$name.log" |
    grep -E "tests passed|tests failed|^ *(Test Files|Tests) |^[[:space:]]*[0-9]+ - [^ ]+ \(|^window suite |==> " || true
  ((status_of[$name] == 0)) || status=1
done
exit "$status"
