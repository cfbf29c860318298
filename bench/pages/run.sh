#!/usr/bin/env bash
# The dashboard page on a 100,000-item library in headless Chromium: time from
# navigation to the tiles showing the counts, and from a click on "View all
# media" to the first tiles drawn, next to the time the same browser takes to
# load and parse the "/api/files" reply alone. The server is the program's own
# server and router over the synthetic index of the views benchmark, on port
# 8080 of a network namespace of its own (the page calls its own origin there).
# Usage: bench/pages/run.sh [BUILD_DIR]   (build first)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

"$root/scripts/install-deps.sh"
. "$root/bench/nginx_peer.sh"

enter_own_namespace "$0" "$build"

server="$build/bench/views/bench_views_server"
require_tools "$server" node /usr/bin/chromium
make_work_dir pages

"$server" 8080 > "$work/server.log" 2>&1 &
pids+=("$!")
wait_for_port 8080

cd "$root"
SOLVARINE_BUILD_DIR="$build" node "$root/bench/pages/dashboard.mjs" "http://127.0.0.1:8080"
