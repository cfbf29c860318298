#!/usr/bin/env bash
# Installs the dependencies, then configures and builds into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

# CI checks with warnings as errors and leaves out the benchmark programs,
# which no test runs.
werror=OFF
benchmarks=ON
if [ "${CI:-}" = "true" ]; then werror=ON; benchmarks=OFF; fi
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSOLVARINE_WERROR=$werror -DSOLVARINE_BENCHMARKS=$benchmarks >/dev/null
cmake --build "$root/build" -j "$(nproc)"
