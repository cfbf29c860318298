#!/usr/bin/env bash
# Cold start of the desktop program with a 100,000-item library saved in its
# settings: the time from launch until its window is shown, and until the
# page in it is painted, next to a bare WebKitGTK window (bench_bare_window)
# showing the same page from the same server. Each is launched RUNS times
# (5 by default) on a virtual display; prints the medians and our ratio.
# Usage: bench/desktop/run.sh [BUILD_DIR]   (build first)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
. "$root/bench/nginx_peer.sh"

enter_own_namespace "$0" "$build"

program="$build/solvarine"
bare="$build/bench/desktop/bench_bare_window"
server="$build/tests/tools/solvarine-test-server"
require_tools "$program" "$bare" "$server" Xvfb openbox xdotool import identify dbus-run-session python3
runs=${RUNS:-5}

make_work_dir desktop
trap 'for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# A home of our own, and the library: 100,000 photo files in 100 folders.
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/run NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
mkdir -p "$HOME" "$XDG_DATA_HOME/com.solvarine.app" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
python3 - "$work/media" "$XDG_DATA_HOME/com.solvarine.app/config.json" <<'PY'
import json, os, sys
media, config = sys.argv[1], sys.argv[2]
for d in range(100):
    folder = os.path.join(media, f"2024-{d:03d}")
    os.makedirs(folder)
    for i in range(1000):
        open(os.path.join(folder, f"IMG_{d:03d}{i:04d}.jpg"), "wb").close()
with open(config, "w") as f:
    json.dump({"media_folders": [media]}, f)
PY

exec 3< <(Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp 2>/dev/null)
read -r display <&3
export DISPLAY=":$display"
openbox --sm-disable > /dev/null 2>&1 &
pids+=("$!")
sleep 0.5

now_ms() { date +%s%3N; }

# Prints "SHOWN_MS PAINTED_MS" for one launch of COMMAND...
time_launch() {
  local start shown="" painted="" id colours
  start=$(now_ms)
  setsid dbus-run-session -- "$@" > "$work/launch.log" 2>&1 &
  local pid=$!
  for _ in $(seq 1 600); do
    id=$(xdotool search --onlyvisible --name '^Solvarine TV$' 2>/dev/null | head -n1 || true)
    if [ -n "$id" ]; then
      [ -z "$shown" ] && shown=$(( $(now_ms) - start ))
      colours=$(import -window "$id" png:- 2>/dev/null | identify -format %k - 2>/dev/null || echo 0)
      if [ "${colours:-0}" -ge 16 ]; then painted=$(( $(now_ms) - start )); break; fi
    fi
    sleep 0.02
  done
  kill -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  sleep 0.3
  if [ -z "$painted" ]; then echo "no window was shown by: $*" >&2; cat "$work/launch.log" >&2; exit 1; fi
  echo "$shown $painted"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The peer first, with the page served by our server from the same data.
"$server" "$XDG_DATA_HOME/com.solvarine.app" 8080 > "$work/server.log" 2>&1 &
server_pid=$!
pids+=("$server_pid")
wait_for_port 8080
: > "$work/bare.txt"
for _ in $(seq 1 "$runs"); do time_launch "$bare" "http://127.0.0.1:8080/" >> "$work/bare.txt"; done
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true

: > "$work/ours.txt"
for _ in $(seq 1 "$runs"); do time_launch "$program" >> "$work/ours.txt"; done

bare_shown=$(cut -d' ' -f1 "$work/bare.txt" | median)
bare_painted=$(cut -d' ' -f2 "$work/bare.txt" | median)
ours_shown=$(cut -d' ' -f1 "$work/ours.txt" | median)
ours_painted=$(cut -d' ' -f2 "$work/ours.txt" | median)
echo "library: 100000 items in the saved folders; medians of $runs cold launches"
printf "%-22s %10s %10s\n" "" "shown ms" "painted ms"
printf "%-22s %10s %10s\n" "bare WebKitGTK window" "$bare_shown" "$bare_painted"
printf "%-22s %10s %10s\n" "Solvarine TV" "$ours_shown" "$ours_painted"
awk -v a="$ours_shown" -v b="$bare_shown" -v c="$ours_painted" -v d="$bare_painted" \
  'BEGIN { printf "ratio ours/bare: shown %.2f, painted %.2f\n", a / b, c / d }'
