#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test. The tests run in a
# fresh network namespace where only loopback exists, so nothing they do can
# reach a real network.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
exec "$root/scripts/netns-run" ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)" "$@"
