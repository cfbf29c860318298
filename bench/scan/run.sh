#!/usr/bin/env bash
# The scan benchmark in a network namespace of its own (the program it starts
# listens on loopback): the scan on its own against `find`, and the program
# from its start to a settled scan against `find -printf '%s %T@'`, with the
# memory per item at rest.
# Usage: bench/scan/run.sh [FILES] [FOLDERS] [BUILD_DIR] [OTHER_SERVER_PROGRAM]
#   (build first; 100,000 files in folders of 100 unless given; with another
#   server program, say an older build's, its runs alternate with ours; with
#   SV_BENCH_SCAN_TREE=DIR the tree is made there once and kept)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
files=${1:-100000}
folders=${2:-$(( files / 100 ))}
build=$(cd "${3:-$root/build}" && pwd)
other=${4:-}

. "$root/bench/nginx_peer.sh"
enter_own_namespace "$0" "$files" "$folders" "$build" ${other:+"$other"}

require_tools "$build/bench/scan/bench_scan" "$build/tests/tools/solvarine-test-server" find
exec "$build/bench/scan/bench_scan" "$files" "$folders" "$build/tests/tools/solvarine-test-server" ${other:+"$other"}
