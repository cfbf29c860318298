#!/usr/bin/env bash
# Installs the dependencies, then configures and builds into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVARINE_WERROR=$werror >/dev/null
cmake --build "$root/build" -j "$(nproc)"
