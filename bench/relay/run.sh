#!/usr/bin/env bash
# Streams a 1 GiB file as 8 MiB ranges through the relay tunnel and the fake
# relay on loopback, next to the same ranges fetched straight from our
# server in the same run, and prints MB/s of both and their ratio, with the
# processor time each part of either path spent per GB and what that time
# alone would allow (the figure that holds on an idle machine).
# Usage: bench/relay/run.sh [BUILD_DIR]   (build first, with the tests)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

. "$root/bench/nginx_peer.sh"

# Everything runs in a network namespace of its own with only loopback up.
enter_own_namespace "$0" "$build"

bench="$build/bench/relay/bench_relay"
fake="$build/tests/tools/fake-online-service"
require_tools "$bench" "$fake"

make_work_dir relay
film="$work/film.bin"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$film"
cat "$film" > /dev/null   # both paths read from the page cache

"$bench" "$film" "$fake" 2> "$work/bench.log" || { cat "$work/bench.log" >&2; exit 1; }
