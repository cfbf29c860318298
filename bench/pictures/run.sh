#!/usr/bin/env bash
# Photo thumbnails and display pictures of camera-size JPEGs through the
# server, six at a time, against the same pictures made by ffmpeg run
# directly six at a time, in a network namespace of its own (the servers
# listen on loopback); prints times and the ratios server/ffmpeg.
# Usage: bench/pictures/run.sh [BUILD_DIR] [OTHER_BUILD_DIR]
#   (build first; with another build folder, say an older build's, its
#   server is measured in the same rounds; SV_BENCH_PHOTOS photos, 24 unless
#   given, SV_BENCH_ROUNDS rounds, 2 unless given)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
other=${2:+$(cd "$2" && pwd)}

. "$root/bench/nginx_peer.sh"
enter_own_namespace "$0" "$build" ${other:+"$other"}

require_tools "$build/tests/tools/solvarine-test-server" ${other:+"$other/tests/tools/solvarine-test-server"} \
  ffmpeg node
cd "$root"
exec node bench/pictures/pictures.mjs "$build" ${other:+"$other"}
