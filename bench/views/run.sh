#!/usr/bin/env bash
# Every library view ("/api/files", "/api/rows", "/api/group", "/api/index",
# "/api/search") on a synthetic library (100,000 items unless SV_BENCH_ITEMS
# says otherwise), through our server, next to nginx serving each reply as a
# static JSON file of the very same bytes, one client at a time (wrk -c 1),
# in the same run. Prints requests/s, milliseconds per request and our ratio
# to nginx; then loads "/api/files" with 8 clients at once and prints how
# much memory our server held at its peak and holds afterwards.
# Usage: bench/views/run.sh [BUILD_DIR]   (build first; needs nginx and wrk)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

"$root/scripts/install-deps.sh" --bench
. "$root/bench/nginx_peer.sh"

# Everything runs in a network namespace of its own with only loopback up.
enter_own_namespace "$0" "$build"

server="$build/bench/views/bench_views_server"
require_tools "$server" nginx wrk curl
duration=${SV_BENCH_SECONDS:-3}
ours_port=18090
nginx_port=18091

make_work_dir views


items=${SV_BENCH_ITEMS:-100000}
"$server" "$ours_port" "$items" > "$work/ours.log" 2>&1 &
ours_pid=$!
pids+=("$ours_pid")
wait_for_port "$ours_port"

# The requests, and for each the reply of our server saved as nginx's file.
names=(files rows group index search)
targets=(
  "/api/files"
  "/api/rows"
  "/api/group?key=July%202024&offset=700&limit=500"
  "/api/index"
  "/api/search?q=_2024001&limit=300"
)
mkdir -p "$work/static"
for i in "${!names[@]}"; do
  curl -sf "http://127.0.0.1:$ours_port${targets[$i]}" -o "$work/static/${names[$i]}.json"
done
chmod -R a+rX "$work/static"

start_nginx "$work" "$nginx_port" "root $work/static; default_type application/json;"

# Prints "REQUESTS_PER_SECOND" for one wrk run of one URL.
measure() {
  local url=$1 clients=$2 threads
  threads=$(( clients < 4 ? clients : 4 ))
  wrk -t "$threads" -c "$clients" -d "${duration}s" "$url" > "$work/wrk.out"
  if grep -q "Non-2xx" "$work/wrk.out"; then
    echo "$url answered with errors:" >&2
    cat "$work/wrk.out" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ { print $2 }' "$work/wrk.out"
}

cat "$work/ours.log"
echo "index: $items items; nginx serves each reply as a static file of the same bytes"
printf '%-8s %11s %-8s %8s %12s %10s\n' request bytes clients server "requests/s" "ms/request"
for i in "${!names[@]}"; do
  ours_url="http://127.0.0.1:$ours_port${targets[$i]}"
  nginx_url="http://127.0.0.1:$nginx_port/${names[$i]}.json"
  bytes=$(stat -c %s "$work/static/${names[$i]}.json")
  clients=1
  read -r o n < <(paired_rounds measure "$ours_url" "$nginx_url" "$clients")
  awk -v r="${names[$i]}" -v b="$bytes" -v c="$clients" -v o="$o" -v n="$n" 'BEGIN {
    printf "%-8s %11d %-8s %8s %12.1f %10.3f\n", r, b, c, "ours", o, 1000 * c / o
    printf "%-8s %11d %-8s %8s %12.1f %10.3f\n", r, b, c, "nginx", n, 1000 * c / n
    printf "%-8s %11s %-8s ratio nginx/ours (time per request): %.2f\n", r, "", c, n / o
  }'
done

memory() { awk -v k="$1" '$1 == k":" { printf "%.0f MB", $2 / 1024 }' "/proc/$ours_pid/status"; }
files_bytes=$(stat -c %s "$work/static/files.json")
echo "before 8 concurrent /api/files: $(memory VmRSS) resident"
duration=3 measure "http://127.0.0.1:$ours_port/api/files" 8 > /dev/null
echo "8 concurrent /api/files for 3 s: peak $(memory VmHWM), afterwards $(memory VmRSS) resident;" \
  "one reply is $(( files_bytes / 1048576 )) MB"
