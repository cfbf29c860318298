#!/usr/bin/env bash
# Renders the application icon icons/src/solvarine.svg to the PNG sizes that
# the desktop installs (icons/32x32.png, 128x128.png, 256x256.png). A
# developer tool: the build installs the committed PNGs and never runs this.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert not found (apt-get install librsvg2-bin)" >&2; exit 1; }
for size in 32 128 256; do
  out="$root/icons/${size}x${size}.png"
  rsvg-convert --format=png --width="$size" --height="$size" --output="$out.tmp" "$root/icons/src/solvarine.svg"
  mv -f "$out.tmp" "$out"
  echo "$(basename "$out")"
done
