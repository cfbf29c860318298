#!/usr/bin/env bash
# The page benchmarks: each bench/pages/*.mjs except the shared module runs
# against the bench server's 100,000-item library in Debian's chromium, inside
# a network namespace of its own.
# Usage: bench/pages/run.sh [BUILD_DIR]   (build first)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

"$root/scripts/install-deps.sh"
. "$root/bench/nginx_peer.sh"
enter_own_namespace "$0" "$build"
require_tools "$build/bench/views/bench_views_server" /usr/bin/chromium node

cd "$root"
for bench in bench/pages/*.mjs; do
  [ "$(basename "$bench")" = "page-bench.mjs" ] && continue
  node "$bench" "$build"
done
