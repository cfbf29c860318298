#!/usr/bin/env bash
# The television's view requests ("/api/rows", "/api/group", "/api/search")
# on a 100,000-item library, through our server, next to nginx serving each
# reply as a static JSON file of the same size, with the same load (wrk, 1
# and 8 clients). Prints requests/s, mean milliseconds per request and our
# ratio to nginx.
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


"$server" "$ours_port" > "$work/ours.log" 2>&1 &
ours_pid=$!
pids+=("$ours_pid")
wait_for_port "$ours_port"

# The requests, and for each the reply of our server saved as nginx's file.
names=(rows group search)
targets=(
  "/api/rows"
  "/api/group?key=July%202024&offset=19000"
  "/api/search?q=Sunset"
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

echo "index: 100000 items; nginx serves each reply as a static file of the same bytes"
printf '%-8s %9s %-8s %8s %12s %10s\n' request bytes clients server "requests/s" "ms/request"
for i in "${!names[@]}"; do
  ours_url="http://127.0.0.1:$ours_port${targets[$i]}"
  nginx_url="http://127.0.0.1:$nginx_port/${names[$i]}.json"
  bytes=$(stat -c %s "$work/static/${names[$i]}.json")
  for clients in 1 8; do
    duration=1 measure "$ours_url" "$clients" > /dev/null
    duration=1 measure "$nginx_url" "$clients" > /dev/null
    # Two rounds in the order ours, nginx, nginx, ours, so that drift in the
    # machine's load weighs on both alike.
    o1=$(measure "$ours_url" "$clients")
    n1=$(measure "$nginx_url" "$clients")
    n2=$(measure "$nginx_url" "$clients")
    o2=$(measure "$ours_url" "$clients")
    awk -v r="${names[$i]}" -v b="$bytes" -v c="$clients" -v o1="$o1" -v o2="$o2" -v n1="$n1" -v n2="$n2" 'BEGIN {
      o = (o1 + o2) / 2; n = (n1 + n2) / 2
      printf "%-8s %9d %-8s %8s %12.1f %10.3f\n", r, b, c, "ours", o, 1000 * c / o
      printf "%-8s %9d %-8s %8s %12.1f %10.3f\n", r, b, c, "nginx", n, 1000 * c / n
      printf "%-8s %9s %-8s ratio ours/nginx (requests/s): %.3f\n", r, "", c, o / n
    }'
  done
done
echo "our server's peak memory: $(awk '/VmHWM/ { print $2, $3 }' "/proc/$ours_pid/status")"
