#!/usr/bin/env bash
# The page benchmarks: each bench/pages/*.mjs except the shared module runs
# in Debian's chromium, inside a network namespace of its own; most against
# the bench server's 100,000-item library, overlay-photos.mjs against the test
# server on a library of camera-size photos.
# Usage: bench/pages/run.sh [BUILD_DIR] [OTHER_BUILD_DIR]   (build first; with
#   another build folder, say the build before a change, the benchmarks that
#   compare builds measure it in the same run; SV_BENCH_ONLY=NAME runs only
#   bench/pages/NAME.mjs)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
other=${2:+$(cd "$2" && pwd)}

"$root/scripts/install-deps.sh"
. "$root/bench/nginx_peer.sh"
enter_own_namespace "$0" "$build" ${other:+"$other"}
require_tools "$build/bench/views/bench_views_server" "$build/tests/tools/solvarine-test-server" \
  ${other:+"$other/tests/tools/solvarine-test-server"} /usr/bin/chromium node ffmpeg

cd "$root"
for bench in bench/pages/*.mjs; do
  [ "$(basename "$bench")" = "page-bench.mjs" ] && continue
  [ -n "${SV_BENCH_ONLY:-}" ] && [ "$(basename "$bench" .mjs)" != "$SV_BENCH_ONLY" ] && continue
  node "$bench" "$build" ${other:+"$other"}
done
