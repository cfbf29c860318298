#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test: the C++ tests, then
# the browser tests of the pages and the Roku channel's tests. Everything runs
# in a fresh network namespace where only loopback exists, so nothing the tests
# do can reach a real network.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
"$root/scripts/netns-run" ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)" "$@"

# node --test finds every *.test.mjs under these folders.
node_suites=()
for dir in "$root/tests/web" "$root/tests/channel"; do
  if [ -n "$(find "$dir" -name '*.test.mjs' 2>/dev/null | head -n 1)" ]; then
    node_suites+=("$dir")
  fi
done
if [ "${#node_suites[@]}" -gt 0 ]; then
  cd "$root"
  # Each page test file runs its own server, Chromium and ffmpeg: more than
  # four at once only starve each other (preparation waits then run out), and
  # the suite is no faster.
  jobs=$(nproc)
  [ "$jobs" -gt 4 ] && jobs=4
  exec "$root/scripts/netns-run" env SOLVARINE_BUILD_DIR="$root/build" \
    node --test --test-concurrency="$jobs" "${node_suites[@]}"
fi
