#!/usr/bin/env bash
# Streams ranged GETs of 8 MiB from a 1 GiB file, first from our server, then
# from nginx on the same file, with the same load (wrk, 1 and 32 clients),
# and prints requests/s, MB/s and our ratio to nginx.
# Usage: bench/stream/run.sh [BUILD_DIR]   (build first; needs nginx and wrk)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

"$root/scripts/install-deps.sh" --bench
. "$root/bench/nginx_peer.sh"

# Everything runs in a network namespace of its own with only loopback up.
enter_own_namespace "$0" "$build"

server="$build/bench/stream/bench_stream_server"
require_tools "$server" nginx wrk
duration=${SV_BENCH_SECONDS:-4}
ours_port=18080
nginx_port=18081

make_work_dir stream

film="$work/film.bin"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$film"
chmod 644 "$film"
cat "$film" > /dev/null   # both servers read from the page cache


cat > "$work/ranges.lua" <<'LUA'
-- Ranged GETs of 8 MiB at random 8 MiB-aligned offsets of the 1 GiB file.
local counter = 0
function setup(thread)
  counter = counter + 1
  thread:set("seed", counter)
end
function init(args)
  math.randomseed(seed)
end
function request()
  local first = math.random(0, 127) * 8388608
  return wrk.format("GET", "/media/film", { ["Range"] = "bytes=" .. first .. "-" .. (first + 8388607) })
end
LUA


"$server" "$film" "$ours_port" > "$work/ours.log" 2>&1 &
ours_pid=$!
pids+=("$ours_pid")
start_nginx "$work" "$nginx_port" "location = /media/film { alias $film; default_type video/mp4; }"
wait_for_port "$ours_port"

# Prints "REQUESTS_PER_SECOND" for one wrk run against a port.
measure() {
  local port=$1 clients=$2 threads
  threads=$(( clients < 4 ? clients : 4 ))
  wrk -t "$threads" -c "$clients" -d "${duration}s" -s "$work/ranges.lua" \
      "http://127.0.0.1:$port/media/film" > "$work/wrk.out"
  if grep -q "Non-2xx" "$work/wrk.out"; then
    echo "port $port answered with errors:" >&2
    cat "$work/wrk.out" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ { print $2 }' "$work/wrk.out"
}

printf '%-10s %-8s %12s %10s\n' clients server "requests/s" "MB/s"
for clients in 1 32; do
  read -r ours theirs < <(paired_rounds measure "$ours_port" "$nginx_port" "$clients")
  awk -v c="$clients" -v o="$ours" -v n="$theirs" 'BEGIN {
    mb = 8388608 / 1e6
    printf "%-10s %-8s %12.1f %10.1f\n", c, "ours", o, o * mb
    printf "%-10s %-8s %12.1f %10.1f\n", c, "nginx", n, n * mb
    printf "%-10s ratio ours/nginx: %.2f\n", c, o / n
  }'
done
echo "our server's peak memory: $(awk '/VmHWM/ { print $2, $3 }' "/proc/$ours_pid/status")"
