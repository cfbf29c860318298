# Shared by the benchmark scripts that measure our server next to nginx.
# Source it (with `root` set to the checkout); it defines its functions.

# Waits until something listens on 127.0.0.1:PORT, or gives up.
wait_for_port() {
  for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  exit 1
}

# start_nginx WORK_DIR PORT SERVER_LINES: writes a temporary configuration in
# WORK_DIR/nginx whose one server listens on 127.0.0.1:PORT with the given
# lines inside its server block, starts nginx in the foreground of a
# background job, appends its pid to the caller's `pids` array and waits for
# the port.
start_nginx() {
  local work=$1 port=$2 server_lines=$3
  mkdir -p "$work/nginx"
  cat > "$work/nginx/nginx.conf" <<CONF
user root;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    $server_lines
  }
}
CONF
  nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' > "$work/nginx/stdout.log" 2>&1 &
  pids+=("$!")
  wait_for_port "$port"
}

# make_work_dir NAME: a temporary folder in `work`, an empty `pids` array, and
# a trap that stops every process in `pids` and removes the folder on exit.
make_work_dir() {
  work=$(mktemp -d "/tmp/sv-bench-$1-XXXXXX")
  chmod 755 "$work"
  pids=()
  trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"' EXIT
}

# enter_own_namespace SCRIPT ARGS...: runs the calling script again inside a
# fresh network namespace with only loopback up, unless it already is there.
enter_own_namespace() {
  if [ -z "${SV_BENCH_IN_NETNS:-}" ]; then
    export SV_BENCH_IN_NETNS=1
    exec "$root/scripts/netns-run" "$@"
  fi
}

# paired_rounds MEASURE OURS THEIRS CLIENTS: warms both with one short run
# of the caller's MEASURE function (called as MEASURE TARGET CLIENTS, it
# prints requests/s and reads `duration`), then measures in the order ours,
# theirs, theirs, ours, so that drift in the machine's load weighs on both
# alike, and prints the two means: "OURS THEIRS".
paired_rounds() {
  local measure=$1 ours=$2 theirs=$3 clients=$4 o1 o2 n1 n2
  duration=1 "$measure" "$ours" "$clients" > /dev/null
  duration=1 "$measure" "$theirs" "$clients" > /dev/null
  o1=$("$measure" "$ours" "$clients")
  n1=$("$measure" "$theirs" "$clients")
  n2=$("$measure" "$theirs" "$clients")
  o2=$("$measure" "$ours" "$clients")
  awk -v o1="$o1" -v o2="$o2" -v n1="$n1" -v n2="$n2" 'BEGIN { print (o1 + o2) / 2, (n1 + n2) / 2 }'
}

# require_tools TOOL...: stops with a message when one of them is missing.
require_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
  done
}
