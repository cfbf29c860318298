#!/usr/bin/env bash
# Installs the dependencies, builds, and starts Solvarine TV.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
exec "$root/build/solvarine" "$@"
