#!/usr/bin/env bash
# A mixed load on a 10,000-item library: 256 connections for 60 s, each
# request one of "/api/rows", "/api/files" (the whole library) and a 1 MiB
# range of a video file, first against our server, then against nginx
# serving the same replies as static files. Prints for each: requests,
# errors, timeouts (no answer within 10 s), the 99th percentile of latency
# and requests/s; for ours also the resident memory when idle and after the
# load. Ours should have no errors or timeouts, a p99 under 1 s and its
# memory back within 2x of idle.
# Usage: bench/load/run.sh [BUILD_DIR]   (build first; needs nginx and wrk)
# SV_BENCH_SECONDS sets the length of each run (60 by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

"$root/scripts/install-deps.sh" --bench
. "$root/bench/nginx_peer.sh"

# Everything runs in a network namespace of its own with only loopback up.
enter_own_namespace "$0" "$build"

server="$build/bench/load/bench_load_server"
require_tools "$server" nginx wrk curl
duration=${SV_BENCH_SECONDS:-60}
clients=256
ours_port=18100
nginx_port=18101

make_work_dir load

film="$work/film.bin"
head -c $((256 * 1024 * 1024)) /dev/urandom > "$film"
chmod 644 "$film"
cat "$film" > /dev/null   # both servers read from the page cache

cat > "$work/mix.lua" <<'LUA'
-- Each request is, at random, the home rows, the whole library or a 1 MiB
-- range at a random 1 MiB-aligned offset of the 256 MiB file. The three
-- paths come as arguments, so both servers get the same mix.
local counter = 0
function setup(thread)
  counter = counter + 1
  thread:set("seed", counter)
end
function init(args)
  math.randomseed(seed)
  rows, files, film = args[1], args[2], args[3]
end
function request()
  local pick = math.random(1, 3)
  if pick == 1 then return wrk.format("GET", rows) end
  if pick == 2 then return wrk.format("GET", files) end
  local first = math.random(0, 255) * 1048576
  return wrk.format("GET", film, { ["Range"] = "bytes=" .. first .. "-" .. (first + 1048575) })
end
LUA

resident_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

"$server" "$film" "$ours_port" > "$work/ours.log" 2>&1 &
ours_pid=$!
pids+=("$ours_pid")
wait_for_port "$ours_port"

# nginx serves our own replies as files, and the same film.
mkdir -p "$work/static"
curl -sf "http://127.0.0.1:$ours_port/api/rows" -o "$work/static/rows.json"
curl -sf "http://127.0.0.1:$ours_port/api/files" -o "$work/static/files.json"
ln -s "$film" "$work/static/film"
chmod -R a+rX "$work/static"
start_nginx "$work" "$nginx_port" "root $work/static; default_type application/json; disable_symlinks off;"

sleep 2
idle_kb=$(resident_kb "$ours_pid")

# Prints "REQUESTS ERRORS TIMEOUTS P99_MS REQUESTS_PER_SECOND" for one run.
measure() {
  local port=$1 rows=$2 files=$3 media=$4
  wrk -t 4 -c "$clients" -d "${duration}s" --timeout 10s --latency -s "$work/mix.lua" \
      "http://127.0.0.1:$port" -- "$rows" "$files" "$media" > "$work/wrk.out"
  awk '
    function ms(text) {
      if (text ~ /us$/) return substr(text, 1, length(text) - 2) / 1000
      if (text ~ /ms$/) return substr(text, 1, length(text) - 2) + 0
      if (text ~ /s$/)  return substr(text, 1, length(text) - 1) * 1000
      if (text ~ /m$/)  return substr(text, 1, length(text) - 1) * 60000
      return text + 0
    }
    / requests in / { requests = $1 }
    /Socket errors:/ { gsub(",", ""); errors = $4 + $6 + $8; timeouts = $10 }
    /Non-2xx or 3xx responses:/ { errors += $5 }
    $1 == "99%" { p99 = ms($2) }
    /^Requests\/sec:/ { rate = $2 }
    END { printf "%d %d %d %.1f %.1f\n", requests, errors, timeouts, p99, rate }
  ' "$work/wrk.out"
}

echo "library: 10000 items; $clients connections for ${duration}s; rows, files and 1 MiB ranges at random"
printf '%-6s %9s %7s %9s %9s %11s\n' server requests errors timeouts "p99 ms" "requests/s"
read -r o_requests o_errors o_timeouts o_p99 o_rate < <(measure "$ours_port" /api/rows /api/files /media/film)
sleep 5
after_kb=$(resident_kb "$ours_pid")
read -r n_requests n_errors n_timeouts n_p99 n_rate < <(measure "$nginx_port" /rows.json /files.json /film)
printf '%-6s %9d %7d %9d %9.1f %11.1f\n' ours "$o_requests" "$o_errors" "$o_timeouts" "$o_p99" "$o_rate"
printf '%-6s %9d %7d %9d %9.1f %11.1f\n' nginx "$n_requests" "$n_errors" "$n_timeouts" "$n_p99" "$n_rate"
awk -v op="$o_p99" -v np="$n_p99" -v orate="$o_rate" -v nrate="$n_rate" -v idle="$idle_kb" -v after="$after_kb" 'BEGIN {
  printf "ratio ours/nginx: p99 %.2f, requests/s %.2f\n", (np > 0 ? op / np : 0), (nrate > 0 ? orate / nrate : 0)
  printf "our resident memory: idle %.1f MB, 5 s after the load %.1f MB (%.2fx idle)\n", idle / 1024, after / 1024, after / idle
}'
if [ "$o_errors" -eq 0 ] && [ "$o_timeouts" -eq 0 ] && awk -v p="$o_p99" -v i="$idle_kb" -v a="$after_kb" \
     'BEGIN { exit !(p < 1000 && a <= 2 * i) }'; then
  echo "target met: no errors or timeouts, p99 under 1 s, memory within 2x of idle"
else
  echo "target missed"
fi
